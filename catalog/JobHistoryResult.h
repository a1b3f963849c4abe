#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace qorm
{
class JobHistoryState;
class WorkspaceClipState;

// One page of the account's processing history as it came back from "/v1/jobs".
struct JobHistoryResult
{
    int status = 0;        // 0: no usable reply (no connection, cancelled, over 2 MiB, cut short)
    bool merge = false;    // the page extends the pages loaded so far
    juce::var reply;

    // Message thread, once the result is known to be current: a usable page goes into
    // the clip record's job list and its cursor into the history, anything else leaves
    // the jobs and stores the failure text; busy clears either way. One step under the
    // clip record's lock.
    void apply (JobHistoryState& history, WorkspaceClipState& clip) const;
};

// Pool thread: GETs one page (requestJobHistoryPage) with the bearer token, 10000 ms,
// no redirects, refusing a reply of more than 2 MiB. Gives up once `cancelled` is
// raised (the account changed) or its pool job is asked to stop.
JobHistoryResult fetchJobHistoryPage (const juce::String& accessToken, const juce::String& cursor, bool merge,
                                      std::shared_ptr<const std::atomic<bool>> cancelled);
} // namespace qorm
