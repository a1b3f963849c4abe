/*
 * Remembers the clips and results held locally, and works out what to show for a given job. The
 * lists are searched by id and hand out clones, so callers cannot change the state through them.
 * resolveJobResult prefers a remembered result; failing that, it takes the job's clip and overlays
 * the job's settings. The clip keeps its result file in that case only if the job is the one that
 * made the current result.
 */
#include "core/WorkspaceClipState.h"

#include "core/ChoirSettings.h"
#include "core/CleanupSettings.h"
#include "core/ClipRecordValues.h"
#include "core/GroupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"
#include "core/ReferenceVoice.h"

namespace qorm
{
namespace
{
int indexWithText (const juce::Array<juce::var>& list, const juce::Identifier& key, const juce::String& text)
{
    for (int i = 0; i < list.size(); ++i)
        if (readAsText (list.getReference (i)[key]) == text)
            return i;

    return -1;
}

// A const var still points at a changeable object, so this edits the stored entry itself. The path
// is held both on the entry and in its resultRecovery member, and the two have to move together.
void repointResult (const juce::var& entry, const juce::String& newPath)
{
    detail::setMember (entry, "resultPath", newPath);
    detail::setMember (entry["resultRecovery"], "resultPath", newPath);
}

// Equality of two vars holding objects compares pointers, while their JSON text compares content.
// The text also depends on member order, so the callers put both sides through the same normaliser
// first.
juce::String jsonText (const juce::var& value)
{
    return juce::JSON::toString (value);
}

// Whether the job stands for the clip's current result: the clip's newest succeeded
// non-preview job, made with the settings the clip's result was made with.
bool isCurrentResult (const juce::var& job, const juce::String& jobId, const juce::String& latestJobId,
                      const juce::var& s, const juce::var& rs, const juce::var& nativeVoice,
                      const juce::var& transpose, const juce::var& timing)
{
    if (jobId != latestJobId || static_cast<bool> (job["preview"]) || readAsText (job["state"]) != "succeeded")
        return false;

    if (readAsText (detail::memberOr (rs, "nativeVoice", rs["voice"])) != readAsText (nativeVoice))
        return false;

    if (jsonText (normaliseModelReference (rs["modelReference"])) != jsonText (normaliseModelReference (s["modelReference"])))
        return false;

    // These settings are compared through their derived keys, so a difference that a key function
    // leaves out does not count as another result.
    if (selectionQuality (rs) != selectionQuality (s)
        || harmonyStackCleanupIdentity (rs) != harmonyStackCleanupIdentity (s)
        || referenceVoiceKey (rs["clone"]) != referenceVoiceKey (s["clone"])
        || groupPricingIdentity (rs["group"]) != groupPricingIdentity (s["group"]))
        return false;

    if (jsonText (normaliseChoirSettings (rs["choir"])) != jsonText (normaliseChoirSettings (s["choir"])))
        return false;

    // "key" stands in where "transpose" is missing, so a result with only key 2 matches a job with
    // transpose 2. With neither, the value is 0.
    const auto resultTranspose = detail::memberOr (rs, "transpose", detail::memberOr (rs, "key", 0));
    if (detail::numberFromText (resultTranspose) != detail::numberFromText (transpose))
        return false;

    return detail::numberFromText (detail::memberOr (rs, "timing", 0)) == detail::numberFromText (timing);
}
} // namespace

// The latest description of a clip wins, and a known clip keeps its place in the list. An entry
// without an id, or one that cannot be cloned to an object, is ignored.
void WorkspaceClipState::rememberLocalClip (const juce::var& entry)
{
    const juce::ScopedLock sl (lock);

    const auto id = readAsText (entry["id"]);
    if (id.isEmpty())
        return;

    const auto copy = cloneJsonValue (entry);
    if (! isJsonObject (copy))
        return;

    const auto index = indexWithText (localClips, "id", id);
    if (index >= 0)
        localClips.set (index, copy);
    else
        detail::insertNewest (localClips, copy);
}

juce::var WorkspaceClipState::findLocalClip (const juce::String& id) const
{
    const juce::ScopedLock sl (lock);
    const auto index = indexWithText (localClips, "id", id);
    return index >= 0 ? cloneJsonValue (localClips.getReference (index)) : juce::var();
}

// Needs a job id, as that is what findLocalResult searches by. A file that moves later is recorded
// through setResultPath, because remembering the job again changes nothing.
void WorkspaceClipState::rememberLocalResult (const juce::var& entry)
{
    if (! isJsonObject (entry))
        return;

    const auto jobId = readAsText (entry["jobId"]);
    if (jobId.isEmpty())
        return;

    const juce::ScopedLock sl (lock);

    // The first result remembered for a job stays.
    if (indexWithText (localResults, "jobId", jobId) >= 0)
        return;

    if (auto copy = cloneJsonValue (entry); isJsonObject (copy))
        detail::insertNewest (localResults, copy);
}

juce::var WorkspaceClipState::findLocalResult (const juce::String& jobId) const
{
    const juce::ScopedLock sl (lock);
    const auto index = indexWithText (localResults, "jobId", jobId);
    return index >= 0 ? cloneJsonValue (localResults.getReference (index)) : juce::var();
}

// Follows a result file from one path to another. A result has to match both the job and the
// previous path, so an entry that already points elsewhere is left alone.
void WorkspaceClipState::setResultPath (const juce::String& jobId, const juce::String& previousPath,
                                        const juce::String& newPath)
{
    const juce::ScopedLock sl (lock);

    for (const auto& result : localResults)
        if (readAsText (result["jobId"]) == jobId && readAsText (result["resultPath"]) == previousPath)
            repointResult (result, newPath);

    // A clip entry points at the file whatever job made it.
    for (const auto& clip : localClips)
        if (readAsText (clip["resultPath"]) == previousPath)
            repointResult (clip, newPath);
}

// Builds the merged job list for this one call. The overload below takes a list from the caller,
// which saves rebuilding it when several jobs are resolved; that list has to be newest first, as
// jobsForClip returns it.
juce::var WorkspaceClipState::resolveJobResult (const juce::String& jobId, const juce::var& currentClip) const
{
    const juce::ScopedLock sl (lock);
    return resolveJobResultIn (jobId, currentClip, jobsForClip());
}

juce::var WorkspaceClipState::resolveJobResult (const juce::String& jobId, const juce::var& currentClip,
                                                const juce::var& jobList) const
{
    const juce::ScopedLock sl (lock);
    return resolveJobResultIn (jobId, currentClip, jobList);
}

juce::var WorkspaceClipState::resolveJobResultIn (const juce::String& jobId, const juce::var& currentClip,
                                                  const juce::var& jobList) const
{
    const juce::ScopedLock sl (lock);

    // A remembered result is returned as it stands, without looking at the job list.
    auto local = findLocalResult (jobId);
    if (isJsonObject (local))
        return local;

    auto* candidates = jobList.getArray();
    if (candidates == nullptr)
        return {};

    // Points into the caller's list, which stays unchanged for the length of this call.
    const juce::var* found = nullptr;
    for (const auto& job : *candidates)
    {
        if (readAsText (job["id"]) == jobId)
        {
            found = &job;
            break;
        }
    }

    if (found == nullptr)
        return {};

    const auto& job = *found;
    const auto jobClipId = readAsText (job["clipId"]);
    // The job may belong to another clip than the current one, so the remembered clips are
    // searched first and currentClip serves only if its id matches. Both routes give a clone, so
    // the edits below stay out of the state and the caller's object.
    auto clip = findLocalClip (jobClipId);
    if (! isJsonObject (clip) && readAsText (currentClip["id"]) == jobClipId)
        clip = cloneJsonValue (currentClip);

    auto* clipObject = clip.getDynamicObject();
    if (clipObject == nullptr)
        return {};

    // The job's values with their fallbacks: settings holding just voice "A" and key 2 give
    // nativeVoice "A", transpose 2 and timing 0.
    const auto s = job["settings"];
    const auto voice = s["voice"];
    const auto nativeVoice = detail::memberOr (s, "nativeVoice", voice);
    const auto key = detail::memberOr (s, "key", 0);
    const auto transpose = detail::memberOr (s, "transpose", key);
    const auto timing = detail::memberOr (s, "timing", 0);
    const auto rs = clipObject->getProperty ("resultSettings");

    // Takes the first succeeded job of the clip that is not a preview, which is the newest one
    // only because the list is sorted that way.
    juce::String latestJobId;
    for (const auto& candidate : *candidates)
    {
        if (readAsText (candidate["clipId"]) == jobClipId && readAsText (candidate["state"]) == "succeeded"
            && ! static_cast<bool> (candidate["preview"]))
        {
            latestJobId = readAsText (candidate["id"]);
            break;
        }
    }

    // The clip's file belongs to its current result, so another job must not be shown with it. If
    // J2 is the newest success and J1 is asked for, latestJobId is J2 and the clip loses its path,
    // result voice and result settings.
    if (! isCurrentResult (job, jobId, latestJobId, s, rs, nativeVoice, transpose, timing))
    {
        clipObject->setProperty ("resultPath", juce::String());
        clipObject->removeProperty ("resultVoice");
        clipObject->removeProperty ("resultSettings");
    }

    // From here on the job's settings overwrite the clip's, whether or not the file was kept. This
    // has to follow the comparison above, which needs the clip's resultSettings as stored.
    detail::writeNormalisedChoices (*clipObject, s);
    clipObject->setProperty ("voice", detail::copyJsonValue (nativeVoice));
    clipObject->setProperty ("modelReference", detail::copyJsonValue (s["modelReference"]));
    if (hasMember (s, "cps"))
        clipObject->setProperty ("cps", detail::copyJsonValue (s["cps"]));
    clipObject->setProperty ("transpose", detail::copyJsonValue (transpose));
    clipObject->setProperty ("timing", detail::copyJsonValue (timing));
    // A job without a voice leaves the clip marked as not configured.
    clipObject->setProperty ("configured", readAsText (nativeVoice).isNotEmpty());

    return clip;
}
} // namespace qorm
