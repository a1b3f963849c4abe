/*
 * Keeps clone reference records in a bounded list, oldest first, plus one draft reference and its
 * clip id. Loading passes each saved candidate through a filter that rebuilds the record from
 * checked members, so a bad one is dropped without affecting the rest. Records are matched by a
 * key computed from their reference, which lookup, replacement and marking share. List, draft and
 * clip id change together under one lock, so a saved form never mixes two states.
 */
#include "core/CloneReferenceStore.h"

#include "core/JsonValues.h"
#include "core/ReferenceAudioInfo.h"
#include "core/ReferenceVoice.h"

namespace qorm
{
namespace
{
constexpr int maxPathLength = 4096;
constexpr int maxClipIdLength = 100;

// Saved paths may come from either platform: Windows drive and network forms, and
// whatever this platform calls absolute.
bool isSavedAbsolutePath (const juce::String& path)
{
    if (path.isEmpty() || path.length() > maxPathLength)
        return false;
    return path[0] == '\\' || path[1] == ':' || juce::File::isAbsolutePath (path);
}

bool isLowerHexSha256 (const juce::String& text)
{
    return text.length() == 64 && text.containsOnly ("0123456789abcdef");
}

// Gives void unless reference, path, digest and the current consent version all pass. The record
// is built anew, so members not named here drop out.
juce::var recordFromSaved (const juce::var& candidate)
{
    const auto reference = normaliseReferenceVoice (memberValue (candidate, "reference"));
    const auto path = readAsText (memberValue (candidate, "path"));
    const auto sha256 = readAsText (memberValue (candidate, "sha256"));
    const auto consent = readAsText (memberValue (candidate, "consentVersion"));

    if (! isJsonObject (reference) || ! isSavedAbsolutePath (path) || ! isLowerHexSha256 (sha256)
        || consent != currentCloneConsentVersion)
        return {};

    auto* record = new juce::DynamicObject();
    // The var holds the object by reference count from here on, so it needs no separate delete.
    juce::var result (record);
    record->setProperty ("reference", reference);
    record->setProperty ("path", path);
    record->setProperty ("sha256", sha256);
    record->setProperty ("consentVersion", currentCloneConsentVersion);

    const auto sourcePath = readAsText (memberValue (candidate, "sourcePath"));
    const auto sourceSha256 = readAsText (memberValue (candidate, "sourceSha256"));
    const auto selection = normaliseReferenceAudioInfo (memberValue (candidate, "selection"));

    // The source details go in together or not at all: a bad source digest still leaves a valid
    // record, just without its origin.
    if (isJsonObject (selection) && isSavedAbsolutePath (sourcePath) && isLowerHexSha256 (sourceSha256))
    {
        record->setProperty ("sourcePath", sourcePath);
        record->setProperty ("sourceSha256", sourceSha256);
        record->setProperty ("selection", selection);
    }

    return result;
}

juce::String keyOfRecord (const juce::var& record)
{
    return referenceVoiceKey (memberValue (record, "reference"));
}
} // namespace

juce::var CloneReferenceStore::toJson() const
{
    const juce::ScopedLock guard (lock);

    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("references", cloneJsonValue (juce::var (references)));
    object->setProperty ("draft", cloneJsonValue (draft));
    object->setProperty ("clipId", clipId);
    return result;
}

void CloneReferenceStore::restore (const juce::var& saved)
{
    const juce::ScopedLock guard (lock);

    references.clear();
    draft = juce::var();
    clipId.clear();

    const auto* candidates = saved.isArray() ? saved.getArray() : memberValue (saved, "references").getArray();
    if (candidates != nullptr)
    {
        for (auto& candidate : *candidates)
        {
            // The cap counts accepted records, not candidates: of 130 saved with 5 rejected, 125
            // remain; of 130 good ones, the first 128 stay.
            if (references.size() >= maxReferences)
                break;

            // Duplicate keys are kept as saved; find() answers with the first.
            if (auto record = recordFromSaved (candidate); ! record.isVoid())
                references.add (record);
        }
    }

    const auto savedDraft = normaliseReferenceVoice (memberValue (saved, "draft"));
    // A draft survives only if a record restored above has its key, so this must follow the loop.
    if (! find (savedDraft).isVoid())
    {
        draft = savedDraft;
        clipId = readAsText (memberValue (saved, "clipId")).substring (0, maxClipIdLength);
    }
}

int CloneReferenceStore::indexOfKey (const juce::String& key) const
{
    // An empty key matches nothing, not even a record whose own key is empty.
    if (key.isEmpty())
        return -1;

    for (int i = 0; i < references.size(); ++i)
        if (keyOfRecord (references.getReference (i)) == key)
            return i;
    return -1;
}

juce::var CloneReferenceStore::find (const juce::var& referenceEntry) const
{
    const juce::ScopedLock guard (lock);
    const auto index = indexOfKey (referenceVoiceKey (referenceEntry));
    return index < 0 ? juce::var() : cloneJsonValue (references.getReference (index));
}

bool CloneReferenceStore::store (const juce::var& record, const juce::String& forClipId)
{
    const auto key = keyOfRecord (record);
    if (key.isEmpty())
        return false;

    // Copying before taking the lock keeps the locked section short and detaches the stored record
    // from the caller's object.
    auto copy = cloneJsonValue (record);

    const juce::ScopedLock guard (lock);
    // A restored list can hold several records with one key, so removal repeats until none is
    // left. Only then is room made at the front, so replacing a record in a full list costs no
    // other entry.
    for (int i; (i = indexOfKey (key)) >= 0;)
        references.remove (i);
    while (references.size() >= maxReferences)
        references.remove (0);

    references.add (copy);
    draft = cloneJsonValue (copy["reference"]);
    clipId = forClipId;
    return true;
}

void CloneReferenceStore::markUnavailable (const juce::var& referenceEntry)
{
    const auto key = referenceVoiceKey (referenceEntry);
    if (key.isEmpty())
        return;

    const juce::ScopedLock guard (lock);
    // Duplicates are all marked, so whichever one find() reaches first carries the mark. Copies
    // handed out earlier stay unmarked.
    for (auto& record : references)
        if (keyOfRecord (record) == key)
            if (auto* object = record.getDynamicObject())
                object->setProperty ("unavailable", true);
}
} // namespace qorm
