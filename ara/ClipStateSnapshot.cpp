/*
 * Turns a stored clip record into a second clip that shares no identity with the first. The saved
 * XML and its workspace JSON are parsed first, so an unusable state is refused before a copy
 * exists. The audio fields are then copied, and the workspace is edited in place: job inheritance
 * runs while it still carries the old clip id, then the ids are replaced. The recovery record is
 * chosen from that edited workspace, and the finished XML is written into the copy last.
 */
#include "ara/ClipStateSnapshot.h"

#include "ara/LocalResultRecord.h"
#include "core/BinaryXml.h"
#include "core/ClipJobs.h"
#include "core/JsonValues.h"

namespace qorm
{
namespace
{
// What would let a copy resume the source clip's cloud job.
constexpr const char* cloudJobProperties[] = { "cloudJobId",        "cloudJobKey",       "cloudJobFingerprint",
                                               "cloudJobSettings",  "cloudJobClipId",    "cloudJobAccount",
                                               "cloudJobStartedAt", "cloudJobCancelPending", "cloudJobTransportFlac" };

juce::String textOf (const juce::var& object, const char* key)
{
    return readAsText (memberValue (object, key));
}

// A record without "jobClipId" belongs to the clip its job ran for, so "clipId" answers. After a
// copy of clip A to B the record says clipId B, jobClipId A; a further copy to C still finds A
// here.
juce::String jobClipIdOf (const juce::var& record)
{
    return hasMember (record, "jobClipId") ? textOf (record, "jobClipId") : textOf (record, "clipId");
}

// Dynamic objects are held by reference, so these edits reach the caller's workspace although it
// is passed as const. A workspace without a presentation or wizard object is left with whatever
// was changed up to there.
void rekeyWorkspace (const juce::var& workspace, const juce::String& oldId, const juce::String& newId)
{
    workspace.getDynamicObject()->setProperty ("clipId", newId);

    const auto presentation = memberValue (workspace, "presentation");
    if (! isJsonObject (presentation))
        return;
    presentation.getDynamicObject()->setProperty ("clipId", newId);

    const auto wizard = memberValue (presentation, "wizard");
    if (! isJsonObject (wizard))
        return;
    const auto key = textOf (wizard, "key");
    // The key starts with the clip id and a bar: with old id "a1", "a1|x" becomes the new id
    // followed by "|x". A key with another prefix stays as it is.
    if (key.startsWith (oldId + "|"))
        wizard.getDynamicObject()->setProperty ("key", newId + key.substring (oldId.length()));
}

// The recovery record the copy may keep: one of the source clip's own finished job.
juce::var recoveryForCopy (const juce::XmlElement& state, const juce::var& workspace, const AraArchivedClip& source)
{
    auto record = normalizeLocalResultRecord (parseJsonDocument (state.getStringAttribute ("processedFileRecovery", "null")));
    if (isJsonObject (record) && ! (textOf (record, "clipId") == source.clipId && textOf (record, "resultPath") == source.resultPath))
        record = juce::var();

    // Second choice when the state's own record is void or of another clip or file: the first
    // local result of the current job or the same result file. The search ends at that entry even
    // if its recovery record turns out to be refused.
    const auto resultJobId = textOf (workspace, "resultJobId");
    if (! isJsonObject (record))
        if (const auto* results = memberValue (workspace, "localResults").getArray())
            for (const auto& entry : *results)
                if (textOf (entry, "jobId") == resultJobId
                    || (source.resultPath.isNotEmpty() && textOf (entry, "resultPath") == source.resultPath))
                {
                    record = normalizeLocalResultRecord (memberValue (entry, "resultRecovery"));
                    break;
                }

    if (! isJsonObject (record))
        return {};

    // A record of the current result's job may stay if the job list does not mention that job. If
    // it does, the entry decides: the job must have succeeded, be the current one or belong to the
    // clip, and have run under the clip id the record names.
    auto keep = textOf (record, "jobId") == resultJobId;
    if (const auto* jobs = memberValue (workspace, "jobs").getArray())
        for (const auto& job : *jobs)
            if (textOf (job, "id") == textOf (record, "jobId"))
            {
                const auto state = memberValue (job, "state");
                keep = state.isString() && state.toString() == "succeeded"
                       && (keep || jobBelongsToClip (job, source.clipId, memberValue (workspace, "inheritedHistoryJobs")))
                       && textOf (job, "clipId") == jobClipIdOf (record);
            }

    if (! keep)
        return {};
    return record;
}
} // namespace

std::shared_ptr<AraArchivedClip> makeClipStateSnapshot (const AraArchivedClip& source)
{
    auto state = readBinaryXml (source.savedParams);
    if (state == nullptr || state->getTagName() != "savedParams")
        return nullptr;

    // A state without the attribute counts as an empty workspace and is accepted; text that does
    // not parse to an object is refused.
    const auto workspace = parseJsonDocument (state->getStringAttribute ("workspace", "{}"));
    if (! isJsonObject (workspace))
        return nullptr;

    auto copy = std::make_shared<AraArchivedClip>();
    copy->clipId = juce::Uuid().toString();
    copy->unprocessed = source.unprocessed;
    copy->processed = source.processed;
    copy->retained = source.retained;
    copy->rate = source.rate;
    copy->sourceStart = source.sourceStart;
    copy->sourceRate = source.sourceRate;
    copy->sourceSamples = source.sourceSamples;
    copy->sourceChannels = source.sourceChannels;
    // An atomic cannot be copied by assignment, so its value is loaded and stored.
    copy->blend.store (source.blend.load());
    copy->resultPath = source.resultPath;

    // Both calls are given the old clip id, so they have to run before the workspace is re-keyed.
    inheritSourceResultJobs (workspace, source.clipId, source.resultPath);
    inheritClipJobs (workspace, source.clipId);
    rekeyWorkspace (workspace, source.clipId, copy->clipId);
    state->setAttribute ("workspace", juce::JSON::toString (workspace, false, 15));

    auto recovery = recoveryForCopy (*state, workspace, source);
    if (auto* object = recovery.getDynamicObject())
    {
        // This must come before "clipId" is replaced: the lookup falls back to "clipId", and would
        // otherwise return the copy's new id instead of the one the job ran under.
        object->setProperty ("jobClipId", jobClipIdOf (recovery));
        object->setProperty ("clipId", copy->clipId);
    }
    // A void record is written as null, which overwrites the source clip's record instead of
    // leaving it in the copy.
    state->setAttribute ("processedFileRecovery", juce::JSON::toString (recovery, false, 15));

    for (const auto* property : cloudJobProperties)
        state->removeAttribute (property);

    writeBinaryXml (*state, copy->savedParams);
    return copy;
}
} // namespace qorm
