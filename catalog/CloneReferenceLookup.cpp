/*
 * Answers questions about the saved Clone reference by comparing the store's JSON with the current
 * clip and selection.
 */
#include "catalog/CloneReferenceLookup.h"

#include "core/JsonValues.h"
#include "core/ReferenceVoice.h"

namespace qorm
{
juce::var lookupCloneReference (const CloneReferenceStore& store, const juce::var& cloneSelection,
                                const juce::String& clipId)
{
    const auto key = referenceVoiceKey (cloneSelection);
    // Without this, an empty key or clip id could equal an empty one in the store and pass as a
    // match.
    if (key.isEmpty() || clipId.isEmpty())
        return {};

    const auto saved = store.toJson();
    const auto& draft = memberValue (saved, "draft");
    if (readAsText (memberValue (saved, "clipId")) != clipId || referenceVoiceKey (draft) != key)
        return {};
    return draft;
}

bool isReferenceFileAvailable (const juce::var& savedRecord)
{
    const auto path = readAsText (memberValue (savedRecord, "path"));
    // juce::File expects an absolute path, so that is tested first; an empty path fails here too.
    return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

void markCloneReferenceUnavailable (CloneReferenceStore& store, const juce::var& referenceEntry)
{
    store.markUnavailable (referenceEntry);
}
} // namespace qorm
