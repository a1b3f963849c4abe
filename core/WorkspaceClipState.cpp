/*
 * Holds the mutable state of one clip behind a single lock: its setup, its presentation and one
 * pending replacement. Values are normalised on the way in and deep-copied on the way out, so no
 * caller shares a JSON object with the record. The clip id ties the parts together: a presentation
 * is stored only if it names the current id, and a replacement request is valid only while the id
 * it was made under is still current. A new clip changes that id, which makes older requests stale
 * without removing them.
 */
#include "core/WorkspaceClipState.h"

#include "core/ChoirSettings.h"
#include "core/CleanupSettings.h"
#include "core/ClipJobs.h"
#include "core/ClipRecordValues.h"
#include "core/GroupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"
#include "core/ReferenceVoice.h"
#include "core/WorkspaceDocumentSanitiser.h"
#include "platform/AppFolders.h"

#include <vector>

namespace qorm
{
namespace
{
constexpr size_t maxPresentationBytes = 65536; // of its JSON text, default layout
constexpr int maxReplacementNameLength = 256;  // code points

// Any value nested deeper than this has an indented JSON text far beyond the
// presentation limit (two spaces per level on every line); serialising it would
// recurse once per level, so it is refused unmeasured.
constexpr int deepestMeasuredNesting = 256;

// Whether the JSON text is certainly over the limit, judged without writing it: a
// lower bound of its size (texts, names, brackets) stops the walk as soon as it passes
// the limit, so a page cannot make the record serialise megabytes to refuse them.
bool isCertainlyOverLimit (const juce::var& value)
{
    // An explicit stack instead of recursion, so deep nesting cannot exhaust the call stack. It
    // holds pointers into the value, which must not change during the walk.
    std::vector<std::pair<const juce::var*, int>> pending { { &value, 1 } };
    size_t lowerBound = 0;

    while (! pending.empty())
    {
        const auto [v, depth] = pending.back();
        pending.pop_back();

        if (auto* object = v->getDynamicObject())
        {
            // For {"a": "bc"} the sum is 2 for the braces, 1 + 4 for the name and 2 + 2 for the
            // text: 11 bytes, before any line breaks or indentation.
            lowerBound += 2;
            for (const auto& member : object->getProperties())
            {
                lowerBound += member.name.toString().getNumBytesAsUTF8() + 4; // quotes, colon, space
                pending.emplace_back (&member.value, depth + 1);
            }
        }
        else if (auto* elements = v->getArray())
        {
            lowerBound += 2;
            for (const auto& element : *elements)
                pending.emplace_back (&element, depth + 1);
        }
        else
        {
            // One byte is the least that a number or other plain value can take, which keeps the
            // sum a lower bound.
            lowerBound += v->isString() ? v->toString().getNumBytesAsUTF8() + 2 : 1;
        }

        // The outermost value has depth 1. Only containers are refused for depth; a plain value
        // one level below the deepest allowed container passes.
        if (lowerBound > maxPresentationBytes || ((v->isObject() || v->isArray()) && depth > deepestMeasuredNesting))
            return true;
    }

    return false;
}

// The cheap bound runs first, so the exact measurement only ever serialises values of limited
// depth and content.
bool fitsPresentationLimit (const juce::var& presentation)
{
    if (isCertainlyOverLimit (presentation))
        return false;

    return juce::JSON::toString (presentation).getNumBytesAsUTF8() <= maxPresentationBytes;
}
} // namespace

// A new record is explicitly not configured, rather than void, so isConfigured ignores its
// fallback here.
WorkspaceClipState::WorkspaceClipState()
    : clipIdValue (detail::newRecordIdentifier()),
      inheritedHistoryJobs (juce::Array<juce::var>()),
      configured (false)
{
}

// A temporary file owned by a request that was never answered is deleted with the record.
WorkspaceClipState::~WorkspaceClipState()
{
    clearPendingReplacement (false);
}

//==============================================================================
juce::String WorkspaceClipState::clipId() const
{
    const juce::ScopedLock sl (lock);
    return clipIdValue;
}

juce::String WorkspaceClipState::processingMode() const
{
    const juce::ScopedLock sl (lock);
    return processingModeValue;
}

// A juce::var shares its object by reference, so returning the member itself would let the caller
// read or change it outside the lock. The other JSON accessors copy for the same reason.
juce::var WorkspaceClipState::presentation() const
{
    const juce::ScopedLock sl (lock);
    return cloneJsonValue (presentationValue);
}

juce::var WorkspaceClipState::modelReference() const
{
    const juce::ScopedLock sl (lock);
    return cloneJsonValue (modelReferenceValue);
}

juce::var WorkspaceClipState::clone() const
{
    const juce::ScopedLock sl (lock);
    return cloneJsonValue (cloneValue);
}

juce::var WorkspaceClipState::choir() const
{
    const juce::ScopedLock sl (lock);
    return cloneJsonValue (choirValue);
}

juce::var WorkspaceClipState::group() const
{
    const juce::ScopedLock sl (lock);
    return cloneJsonValue (groupValue);
}

juce::var WorkspaceClipState::harmonyStack() const
{
    const juce::ScopedLock sl (lock);
    return cloneJsonValue (harmonyStackValue);
}

juce::var WorkspaceClipState::cleanup() const
{
    const juce::ScopedLock sl (lock);
    return cloneJsonValue (cleanupValue);
}

juce::var WorkspaceClipState::inheritedJobs() const
{
    const juce::ScopedLock sl (lock);
    return cloneJsonValue (inheritedHistoryJobs);
}

bool WorkspaceClipState::isConfigured (bool fallback) const
{
    const juce::ScopedLock sl (lock);
    return configured.isVoid() ? fallback : static_cast<bool> (configured);
}

// The id and the inherited jobs are read under one hold of the lock, so a clip change cannot pair
// the new id with the old list.
bool WorkspaceClipState::ownsJob (const juce::var& job) const
{
    const juce::ScopedLock sl (lock);
    return jobBelongsToClip (job, clipIdValue, inheritedHistoryJobs);
}

// Only adds or overwrites members: what the target already holds under a name that is not written
// here stays, so callers need a target without stale values.
void WorkspaceClipState::writeSourceCleanup (const juce::var& target) const
{
    const juce::ScopedLock sl (lock);

    if (isJsonObject (sourceCleanup))
        detail::setMember (target, "sourceCleanup", cloneJsonValue (sourceCleanup));

    if (processingModeValue.isNotEmpty())
    {
        detail::setMember (target, "processingMode", processingModeValue);
        if (isJsonObject (recordedVocalQuote))
            detail::setMember (target, "recordedVocalQuote", cloneJsonValue (recordedVocalQuote));
    }
}

void WorkspaceClipState::writeQuality (const juce::var& target) const
{
    const juce::ScopedLock sl (lock);
    if (auto* obj = target.getDynamicObject())
        writeQualitySelection (*obj, quality);
}

//==============================================================================
void WorkspaceClipState::setModelReference (const juce::var& value)
{
    const juce::ScopedLock sl (lock);
    modelReferenceValue = normaliseModelReference (value);
}

// Built in a fresh object, so nothing of the previous quality remains and the caller's object is
// not kept.
void WorkspaceClipState::setQuality (const juce::var& selection)
{
    const juce::ScopedLock sl (lock);
    auto object = std::make_unique<juce::DynamicObject>();
    writeQualitySelection (*object, selection);
    quality = juce::var (object.release());
}

void WorkspaceClipState::setHarmonyStack (const juce::var& value)
{
    const juce::ScopedLock sl (lock);
    harmonyStackValue = normaliseHarmonyStackSettings (value);
}

void WorkspaceClipState::setCleanup (const juce::var& value)
{
    const juce::ScopedLock sl (lock);
    cleanupValue = normaliseCleanupSettings (value);
}

// Call this before setProcessingMode and setRecordedVocalQuote: it overwrites the mode and clears
// the quote, so "enhance" or a quote set earlier would be lost.
void WorkspaceClipState::setSourceCleanup (const juce::var& value, bool cleanOnly)
{
    const juce::ScopedLock sl (lock);
    sourceCleanup = normaliseSourceCleanup (value);
    processingModeValue = cleanOnly ? juce::String ("clean_only") : juce::String();
    recordedVocalQuote = juce::var();
}

void WorkspaceClipState::setProcessingMode (const juce::String& mode)
{
    const juce::ScopedLock sl (lock);
    // Any other mode, including an unknown one, clears the stored mode, and writeSourceCleanup
    // then leaves out both the mode and the quote.
    processingModeValue = (mode == "clean_only" || mode == "enhance") ? mode : juce::String();
}

void WorkspaceClipState::setRecordedVocalQuote (const juce::var& value)
{
    const juce::ScopedLock sl (lock);
    recordedVocalQuote = normaliseRecordedVocalQuote (value);
}

void WorkspaceClipState::setGroup (const juce::var& value)
{
    const juce::ScopedLock sl (lock);
    groupValue = normaliseGroupSettings (value);
}

void WorkspaceClipState::setClone (const juce::var& value)
{
    const juce::ScopedLock sl (lock);
    cloneValue = normaliseReferenceVoice (value);
}

void WorkspaceClipState::setChoir (const juce::var& value)
{
    const juce::ScopedLock sl (lock);
    choirValue = normaliseChoirSettings (value);
}

void WorkspaceClipState::setConfigured (bool isConfiguredNow)
{
    const juce::ScopedLock sl (lock);
    configured = isConfiguredNow;
}

void WorkspaceClipState::setPresentation (const juce::var& presentationToStore)
{
    if (! isJsonObject (presentationToStore))
        return;

    // Checked and stored under one hold of the lock, so a new clip taking over in
    // between cannot receive the old clip's presentation.
    const juce::ScopedLock sl (lock);

    // The limit applies to the value as the page sent it, before it is sanitised. A refused value
    // leaves the previous presentation in place.
    if (readAsText (presentationToStore["clipId"]) != clipIdValue || ! fitsPresentationLimit (presentationToStore))
        return;

    presentationValue = sanitiseSelection (presentationToStore, 0);
}

// Changes the identity and clears the result fields in either case. The model reference and the
// presentation also survive when the setup is dropped, but only a kept setup has its presentation
// moved to the new id.
void WorkspaceClipState::resetForNewClip (bool keepSetup)
{
    const juce::ScopedLock sl (lock);

    // Saved before the new id is made, because the presentation is matched against the old one
    // below.
    const auto oldClipId = clipIdValue;
    clipIdValue = detail::newRecordIdentifier();
    inheritedHistoryJobs = juce::Array<juce::var>();
    resultJobId.clear();
    preserveSetupFromClipId = keepSetup ? oldClipId : juce::String();
    recordedVocalQuote = juce::var();

    if (keepSetup)
    {
        // Edited in place, which no caller can notice because presentation() gives out deep
        // copies.
        auto* presentationObject = presentationValue.getDynamicObject();
        if (presentationObject != nullptr && readAsText (presentationObject->getProperty ("clipId")) == oldClipId)
        {
            presentationObject->setProperty ("clipId", clipIdValue);

            if (auto* wizard = presentationObject->getProperty ("wizard").getDynamicObject())
            {
                const auto key = readAsText (wizard->getProperty ("key"));
                // The bar is part of the test, so a key that merely begins with the same
                // characters does not match. With old id "A" and new id "B", "A|2" becomes "B|2":
                // the substring starts at the bar.
                if (key.startsWith (oldClipId + "|"))
                    wizard->setProperty ("key", clipIdValue + key.substring (oldClipId.length()));
            }
        }
    }
    else
    {
        configured = false;
        cloneValue = choirValue = groupValue = harmonyStackValue = cleanupValue = sourceCleanup = quality = juce::var();
        processingModeValue.clear();
    }

    resultVoice = juce::var();
    resultSettings = juce::var();
}

//==============================================================================
void WorkspaceClipState::setPendingReplacement (const juce::String& targetClipId, const juce::File& sourcePath,
                                                bool ownsSourceFile, const juce::String& name,
                                                const juce::String& kind, const juce::var& payload)
{
    // The lock is re-entrant, so the clearing call can take it again. That call deletes the file
    // owned by the earlier request before the new path is stored; to hand the same file on, clear
    // with keepSourceFile first.
    const juce::ScopedLock sl (lock);
    clearPendingReplacement (false);

    pending.requestId = detail::newRecordIdentifier();
    // Remembers the clip bound now, which isPendingReplacement later compares with the current id.
    pending.ownerClipId = clipIdValue;
    pending.targetClipId = targetClipId;
    pending.sourcePath = sourcePath;
    // Only a file the program made in its own temporary folder may be deleted with the
    // request; a path from elsewhere (the page, a restored state) never is.
    pending.ownsSourceFile = ownsSourceFile && platform::isInsideTemporaryFolder (sourcePath);
    // A name of 300 code points is cut to 256; the file name used in place of an empty name is not
    // cut.
    pending.name = name.isNotEmpty() ? name.substring (0, maxReplacementNameLength) : sourcePath.getFileName();
    pending.kind = kind;
    pending.payload = cloneJsonValue (payload);
}

// Pass true when something else takes over the source file. With no request waiting this deletes
// nothing, because an empty request owns no file.
void WorkspaceClipState::clearPendingReplacement (bool keepSourceFile)
{
    const juce::ScopedLock sl (lock);

    // The folder is checked again at the moment of deletion, and a directory or a missing file is
    // left alone.
    if (pending.ownsSourceFile && ! keepSourceFile && platform::isInsideTemporaryFolder (pending.sourcePath)
        && pending.sourcePath.existsAsFile())
        pending.sourcePath.deleteFile();

    pending = PendingReplacement();
}

bool WorkspaceClipState::isPendingReplacement (const juce::String& requestId) const
{
    const juce::ScopedLock sl (lock);
    // An idle record has an empty requestId, so an empty id is ruled out first. After
    // resetForNewClip the owner no longer equals the current id, and the old request's id is
    // refused.
    return requestId.isNotEmpty() && requestId == pending.requestId && pending.ownerClipId == clipIdValue;
}

juce::String WorkspaceClipState::pendingReplacementClipId() const
{
    const juce::ScopedLock sl (lock);
    return pending.targetClipId;
}

juce::File WorkspaceClipState::pendingReplacementPath() const
{
    const juce::ScopedLock sl (lock);
    return pending.sourcePath;
}

juce::var WorkspaceClipState::pendingReplacementPayload() const
{
    const juce::ScopedLock sl (lock);
    return cloneJsonValue (pending.payload);
}

juce::var WorkspaceClipState::currentActivity() const
{
    const juce::ScopedLock sl (lock);

    // The request id alone marks a waiting request. The owner is not compared, so a request made
    // before a clip change is still reported here.
    if (pending.requestId.isEmpty())
        return {};

    auto activity = std::make_unique<juce::DynamicObject>();
    activity->setProperty ("id", pending.requestId);
    // An explicit kind wins; otherwise a request with a target clip id is a "job" and one without
    // is "audio".
    activity->setProperty ("kind", pending.kind.isNotEmpty() ? pending.kind
                                   : pending.targetClipId.isNotEmpty() ? juce::String ("job")
                                                                       : juce::String ("audio"));
    activity->setProperty ("name", pending.name);
    return juce::var (activity.release());
}
} // namespace qorm
