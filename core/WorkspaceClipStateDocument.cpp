/*
 * Turns a clip's state into JSON objects and reads such objects back. toJson builds the full
 * document and toJsonWithLocalHistory extends it with the lists that restore reads, while
 * selectionJson and restoreSelection form a smaller pair for snapshots of the chosen settings. The
 * writers share writeSelectionMembers and the readers share loadSetup, so a new setting has to be
 * added to both. A juce::var holding an object shares it by reference, which is why values are
 * copied on the way in and out.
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
#include "core/ServerJobSettings.h"
#include "core/WorkspaceDocumentSanitiser.h"

namespace qorm
{
namespace
{
// Copying the array alone would leave its entries pointing at the state's own objects, so each
// entry is cloned.
juce::var copiesOf (const juce::Array<juce::var>& list)
{
    juce::Array<juce::var> copies;
    copies.ensureStorageAllocated (list.size());
    for (const auto& entry : list)
        copies.add (cloneJsonValue (entry));

    return copies;
}

juce::var newObject()
{
    return juce::var (new juce::DynamicObject());
}

// The stored entries of a list: objects whose identifying text is set, deep-copied,
// at most the cap.
juce::Array<juce::var> restoredEntries (const juce::var& list, const juce::Identifier& key)
{
    juce::Array<juce::var> entries;

    if (auto* elements = list.getArray())
    {
        for (const auto& element : *elements)
        {
            // Counts accepted entries, so skipped ones do not use up the cap.
            if (entries.size() >= detail::maxClipListEntries)
                break;

            if (! isJsonObject (element) || readAsText (element[key]).isEmpty())
                continue;

            // An entry holding what JSON cannot carry does not survive its copy.
            if (auto copy = cloneJsonValue (element); isJsonObject (copy))
                entries.add (copy);
        }
    }

    return entries;
}
} // namespace

// Takes no lock itself; toJson and selectionJson call it with the lock held. A setting that holds
// no object is left out rather than written as null.
void WorkspaceClipState::writeSelectionMembers (const juce::var& target) const
{
    auto copyWhenObject = [&target] (const char* name, const juce::var& value)
    {
        if (isJsonObject (value))
            detail::setMember (target, name, cloneJsonValue (value));
    };

    copyWhenObject ("harmonyStack", harmonyStackValue);
    copyWhenObject ("cleanup", cleanupValue);
    writeSourceCleanup (target);
    writeQuality (target);
    copyWhenObject ("group", groupValue);
    copyWhenObject ("clone", cloneValue);
    copyWhenObject ("choir", choirValue);
    copyWhenObject ("modelReference", modelReferenceValue);
}

juce::var WorkspaceClipState::toJson() const
{
    const juce::ScopedLock sl (lock);

    auto document = newObject();
    auto& d = *document.getDynamicObject();
    d.setProperty ("clipId", clipIdValue);
    d.setProperty ("inheritedHistoryJobs", detail::copyJsonValue (inheritedHistoryJobs));
    d.setProperty ("resultJobId", resultJobId);
    if (preserveSetupFromClipId.isNotEmpty())
        d.setProperty ("preserveSetupFromClipId", preserveSetupFromClipId);

    writeSelectionMembers (document);

    // jobsForClip hands out entries that still share objects with the state, so the list is cloned
    // before it leaves the lock.
    d.setProperty ("jobs", cloneJsonValue (jobsForClip()));
    d.setProperty ("presentation", detail::copyJsonValue (presentationValue));
    // Void means the value was not set, which differs from a stored false. These three members are
    // therefore omitted when void.
    if (! configured.isVoid())
        d.setProperty ("configured", detail::copyJsonValue (configured));
    if (! resultVoice.isVoid())
        d.setProperty ("resultVoice", detail::copyJsonValue (resultVoice));
    if (! resultSettings.isVoid())
        d.setProperty ("resultSettings", detail::copyJsonValue (resultSettings));

    return document;
}

juce::var WorkspaceClipState::toJsonWithLocalHistory() const
{
    const juce::ScopedLock sl (lock);

    // The lock is re-entrant, so toJson can take it again. Holding it here keeps the settings and
    // the lists below from the same moment.
    auto document = toJson();
    auto& d = *document.getDynamicObject();
    // The record's own order, not merged with the service history and not sorted.
    d.setProperty ("jobs", copiesOf (jobs));
    d.removeProperty ("preserveSetupFromClipId");
    d.setProperty ("localClips", copiesOf (localClips));
    d.setProperty ("localResults", copiesOf (localResults));
    return document;
}

juce::var WorkspaceClipState::selectionJson() const
{
    const juce::ScopedLock sl (lock);

    // The selection members of the workspace object, without building its job list.
    auto written = newObject();
    // Written to a scratch object first and then picked by name, so the snapshot gets each listed
    // member even where the scratch object has none. restoreSelection can then put back an unset
    // value. A setting missing from the list below does not reach the snapshot.
    writeSelectionMembers (written);
    if (! configured.isVoid())
        detail::setMember (written, "configured", configured);

    auto snapshot = newObject();
    auto& s = *snapshot.getDynamicObject();
    for (auto* name : { "configured", "modelReference", "clone", "choir", "group", "harmonyStack", "cleanup",
                        "sourceCleanup", "processingMode", "recordedVocalQuote", "quality", "qualityQuote" })
        s.setProperty (name, detail::copyJsonValue (written[name]));

    auto presentationPart = newObject();
    // A name the presentation lacks still gets a member here. If pendingVoice was unset at the
    // snapshot and chosen later, restoreSelection overwrites the later choice.
    for (auto* name : { "pendingVoice", "wizard", "panelSession", "panelOpen" })
        presentationPart.getDynamicObject()->setProperty (name, detail::copyJsonValue (presentationValue[name]));

    s.setProperty ("presentation", presentationPart);
    return snapshot;
}

juce::var WorkspaceClipState::resultSummary() const
{
    const juce::ScopedLock sl (lock);

    auto summary = newObject();
    auto& s = *summary.getDynamicObject();
    s.setProperty ("resultJobId", resultJobId);
    if (! resultVoice.isVoid())
        s.setProperty ("resultVoice", detail::copyJsonValue (resultVoice));
    if (! resultSettings.isVoid())
        s.setProperty ("resultSettings", detail::copyJsonValue (resultSettings));

    return summary;
}

// Shared by restore, restoreSelection and applyClipDescriptor. The fields assigned here are
// replaced even when the source lacks the member, because the normaliser then receives void;
// nothing of the previous setup lingers in them.
void WorkspaceClipState::loadSetup (const juce::var& source)
{
    const juce::ScopedLock sl (lock);

    harmonyStackValue = normaliseHarmonyStackSettings (source["harmonyStack"]);
    cleanupValue = normaliseCleanupSettings (source["cleanup"]);
    sourceCleanup = normaliseSourceCleanup (source["sourceCleanup"]);
    // Gets the whole source, not one member, as does setQuality below.
    processingModeValue = processingModeName (source);
    recordedVocalQuote = normaliseRecordedVocalQuote (source["recordedVocalQuote"]);
    setQuality (source);
    cloneValue = normaliseReferenceVoice (source["clone"]);
    choirValue = normaliseChoirSettings (source["choir"]);
    groupValue = normaliseGroupSettings (source["group"]);
    modelReferenceValue = normaliseModelReference (source["modelReference"]);
}

// Replaces the clip's identity, setup, result, presentation and local lists with the stored ones.
// Missing members read as void, so a partial document resets those fields instead of keeping old
// values.
void WorkspaceClipState::restore (const juce::var& stored)
{
    const juce::ScopedLock sl (lock);

    preserveSetupFromClipId.clear();
    clipIdValue = readAsText (stored["clipId"]);
    // A document without an id still gives a usable clip, since jobs are matched to the clip by
    // this text.
    if (clipIdValue.isEmpty())
        clipIdValue = detail::newRecordIdentifier();

    inheritedHistoryJobs = normaliseJobIdList (stored["inheritedHistoryJobs"]);
    resultJobId = readAsText (stored["resultJobId"]);
    configured = detail::copyJsonValue (stored["configured"]);
    loadSetup (stored);
    resultVoice = detail::copyJsonValue (stored["resultVoice"]);
    resultSettings = cloneJsonValue (stored["resultSettings"]);
    presentationValue = sanitiseSelection (stored["presentation"], 0);
    clearPendingReplacement (false);

    jobs.clear();
    // The entries are already deep copies, so the edits in this loop do not reach the caller's
    // document.
    for (auto& entry : restoredEntries (stored["jobs"], "id"))
    {
        jobSettingsFromServer (entry);

        // The preview's worker did not survive, so it can never finish.
        if (looseEquals (entry["preview"], true) && readAsText (entry["state"]) == "running")
            detail::setMember (entry, "state", "cancelled");

        jobs.add (entry);
    }

    // Results are identified by "jobId" and clips by "id", the same keys that findLocalResult and
    // findLocalClip search by.
    localResults = restoredEntries (stored["localResults"], "jobId");
    localClips = restoredEntries (stored["localClips"], "id");
}

// Changes the selection and presentation but leaves the clip id, jobs and result fields to the
// rest of the state.
void WorkspaceClipState::restoreSelection (const juce::var& snapshot)
{
    const juce::ScopedLock sl (lock);

    configured = detail::copyJsonValue (snapshot["configured"]);
    // The mode is normalised here too, so an undo snapshot cannot plant an unknown one.
    loadSetup (snapshot);

    // Starts from the current presentation, so members outside the snapshot, such as a scroll
    // position, survive the undo.
    auto merged = isJsonObject (presentationValue) ? cloneJsonValue (presentationValue) : newObject();
    if (auto* incoming = snapshot["presentation"].getDynamicObject())
        for (const auto& member : incoming->getProperties())
            merged.getDynamicObject()->setProperty (member.name, detail::copyJsonValue (member.value));

    // Set after the merge, so a clip id carried by the snapshot cannot replace the current one.
    merged.getDynamicObject()->setProperty ("clipId", clipIdValue);
    presentationValue = sanitiseSelection (merged, 0);
}

// Moves the state to the clip described, taking its id, setup and result. The local job, clip and
// result lists are not touched here, nor is the presentation.
void WorkspaceClipState::applyClipDescriptor (const juce::var& descriptor)
{
    const juce::ScopedLock sl (lock);

    clipIdValue = readAsText (descriptor["id"]);
    inheritedHistoryJobs = normaliseJobIdList (descriptor["inheritedHistoryJobs"]);
    resultJobId = readAsText (descriptor["resultJobId"]);
    // Falls back to false rather than void, so toJson writes the member after a descriptor has
    // been applied.
    configured = detail::copyJsonValue (detail::memberOr (descriptor, "configured", false));
    resultVoice = detail::copyJsonValue (descriptor["resultVoice"]);
    loadSetup (descriptor);
    resultSettings = cloneJsonValue (descriptor["resultSettings"]);
    preserveSetupFromClipId.clear();
}
} // namespace qorm
