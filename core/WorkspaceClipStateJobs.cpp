/*
 * Keeps a clip's jobs in two lists and answers which voice and settings made its result. recordJob
 * fills the record's own list, and mergeServiceJobs fills a second one from pages of service
 * history. jobsForClip joins the two by job id and sorts them by time without changing either. The
 * result queries prefer the stored result fields and otherwise search the record's own list, where
 * the first match wins, so its order matters.
 */
#include "core/WorkspaceClipState.h"

#include "core/ClipRecordValues.h"
#include "core/JsonValues.h"
#include "core/ServerJobSettings.h"

#include <algorithm>

namespace qorm
{
namespace
{
juce::String idOf (const juce::var& job)
{
    return readAsText (job["id"]);
}

int indexOfJob (const juce::Array<juce::var>& list, const juce::String& id)
{
    for (int i = 0; i < list.size(); ++i)
        if (idOf (list.getReference (i)) == id)
            return i;

    return -1;
}

juce::int64 revisionOf (const juce::var& job)
{
    return detail::readAsInt64 (job["revision"]);
}

// Gives 0 for a missing or non-text time, which puts such a job behind the dated ones in
// jobsForClip.
juce::int64 createdAtMillis (const juce::var& job)
{
    const auto createdAt = job["created_at"];
    if (! createdAt.isString())
        return 0;

    return juce::Time::fromISO8601 (createdAt.toString()).toMilliseconds();
}

bool hasSucceeded (const juce::var& job)
{
    return readAsText (job["state"]) == "succeeded";
}

// The job's display voice: its settings' "nativeVoice", else their "voice".
juce::var settingsVoice (const juce::var& settings)
{
    return detail::memberOr (settings, "nativeVoice", settings["voice"]);
}
} // namespace

void WorkspaceClipState::recordJob (const juce::var& job)
{
    if (! isJsonObject (job) || idOf (job).isEmpty())
        return;

    const juce::ScopedLock sl (lock);

    // Read from the copy, so the entry shares nothing with the caller's value.
    auto entry = cloneJsonValue (job);
    if (! isJsonObject (entry))
        return;

    // The clip id in the client context wins, then the job's own "clipId", then this clip. A job
    // with context id "a" and clipId "b" is filed under "a".
    detail::setMember (entry, "clipId",
                       detail::memberOr (entry["client_context"], "clip_id", detail::memberOr (entry, "clipId", clipIdValue)));
    jobSettingsFromServer (entry);

    const auto existing = indexOfJob (jobs, idOf (job));
    // A known job keeps its place in the list. An equal revision does replace the entry: over a
    // stored revision 3, another 3 is taken and a 2 is dropped.
    if (existing >= 0)
    {
        // An older revision of a known job never replaces the stored one.
        if (revisionOf (job) >= revisionOf (jobs.getReference (existing)))
            jobs.set (existing, entry);
        return;
    }

    detail::insertNewest (jobs, entry);
}

// Without append the old history is dropped first, even if the page turns out not to be a list. A
// repeated id replaces the earlier entry with no look at revisions; jobsForClip compares those
// later.
void WorkspaceClipState::mergeServiceJobs (const juce::var& page, bool append)
{
    const juce::ScopedLock sl (lock);

    if (! append)
        serviceJobs.clear();

    auto* elements = page.getArray();
    if (elements == nullptr)
        return;

    for (const auto& job : *elements)
    {
        if (! isJsonObject (job) || idOf (job).isEmpty())
            continue;

        auto entry = cloneJsonValue (job);
        if (! isJsonObject (entry))
            continue;

        // Falls back to empty text, not to this clip's id, as the service did not say which clip
        // it was. jobsForClip can fill the gap from the record's own entry.
        detail::setMember (entry, "clipId", detail::memberOr (entry["client_context"], "clip_id", juce::String()));
        jobSettingsFromServer (entry);

        const auto existing = indexOfJob (serviceJobs, idOf (entry));
        if (existing >= 0)
            serviceJobs.set (existing, entry);
        else
            serviceJobs.add (entry);
    }
}

// Returns jobs of other clips too if the lists hold them, so callers compare "clipId" themselves.
juce::var WorkspaceClipState::jobsForClip() const
{
    const juce::ScopedLock sl (lock);

    // Copies the array but shares the objects inside it, so an entry must be cloned before it is
    // changed.
    juce::Array<juce::var> merged (jobs);

    for (const auto& serviceEntry : serviceJobs)
    {
        const auto index = indexOfJob (merged, idOf (serviceEntry));
        if (index < 0)
        {
            merged.add (serviceEntry);
            continue;
        }

        const auto& element = merged.getReference (index);
        // On a tie the service's entry wins: with own revision 4, a service 4 replaces it and a
        // service 3 does not.
        if (revisionOf (serviceEntry) < revisionOf (element))
            continue;

        auto copy = cloneJsonValue (serviceEntry);
        if (readAsText (copy["clipId"]).isEmpty())
            detail::setMember (copy, "clipId", element["clipId"]);

        merged.set (index, copy);
    }

    // Each time is parsed once here instead of at every comparison of the sort.
    std::vector<std::pair<juce::int64, juce::var>> timed;
    timed.reserve (static_cast<size_t> (merged.size()));
    for (const auto& entry : merged)
        timed.emplace_back (createdAtMillis (entry), entry);

    // Newest first. Times 3000, 0 and 5000 come out as 5000, 3000, 0; equal times keep the merged
    // order, own jobs before those known only to the service.
    std::stable_sort (timed.begin(), timed.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });

    juce::Array<juce::var> ordered;
    ordered.ensureStorageAllocated (static_cast<int> (timed.size()));
    for (auto& [time, entry] : timed)
        ordered.add (entry);

    return ordered;
}

// A stored resultVoice decides at once. Otherwise the first succeeded job of this clip in the
// record's own list does, and the text is empty when there is none.
juce::String WorkspaceClipState::latestSucceededVoice() const
{
    const juce::ScopedLock sl (lock);

    if (! resultVoice.isVoid())
        return readAsText (resultVoice);

    for (const auto& job : jobs)
    {
        if (readAsText (job["clipId"]) != clipIdValue || ! hasSucceeded (job))
            continue;

        const auto settings = job["settings"];
        return readAsText (detail::memberOr (settings, "nativeVoice",
                                             detail::memberOr (settings, "voice", job["voice"])));
    }

    return {};
}

juce::var WorkspaceClipState::currentResultSettings() const
{
    const juce::ScopedLock sl (lock);

    if (isJsonObject (resultSettings))
        return cloneJsonValue (resultSettings);

    // The stored voice may belong to an older job than the first succeeded one. With resultVoice
    // "B" and succeeded jobs using "A" then "B", the settings of the second are returned.
    const auto voice = latestSucceededVoice();
    for (const auto& job : jobs)
    {
        if (readAsText (job["clipId"]) != clipIdValue || ! hasSucceeded (job))
            continue;

        const auto settings = job["settings"];
        if (readAsText (settingsVoice (settings)) == voice)
            return cloneJsonValue (settings);
    }

    return {};
}

juce::String WorkspaceClipState::findJobIdForResultPath (const juce::String& path) const
{
    const juce::ScopedLock sl (lock);

    // An empty path would otherwise match a result that has no path.
    if (path.isEmpty())
        return {};

    for (const auto& result : localResults)
        if (readAsText (result["resultPath"]) == path)
            return readAsText (result["jobId"]);

    return {};
}
} // namespace qorm
