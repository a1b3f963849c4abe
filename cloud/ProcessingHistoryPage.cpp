/*
 * Builds the address of one page of a job list, checks a reply before its jobs are used, and folds
 * accepted jobs into the clip state.
 */
#include "cloud/ProcessingHistoryPage.h"

#include "core/ServiceAddresses.h"
#include "core/WorkspaceClipState.h"

namespace qorm
{
namespace
{
constexpr int jobsPerPage = 20;
constexpr int longestCursor = 2048;
} // namespace

juce::URL requestJobHistoryPage (const juce::String& cursor)
{
    auto url = apiUrl ("/v1/jobs").withParameter ("limit", juce::String (jobsPerPage));
    return cursor.isEmpty() ? url : url.withParameter ("before", cursor);
}

bool isUsableJobHistoryPage (int status, const juce::var& page)
{
    const auto* jobs = page.getProperty ("jobs", {}).getArray();

    // A missing or non-array "jobs" gives a null pointer, which is tested before size() is read;
    // 20 jobs pass and 21 fail.
    return status == 200 && jobs != nullptr && jobs->size() <= jobsPerPage
           && page.getProperty ("next_cursor", {}).toString().length() <= longestCursor;
}

void mergeJobHistoryPage (WorkspaceClipState& state, const juce::var& jobs, bool keepExisting)
{
    state.mergeServiceJobs (jobs, keepExisting);
}
} // namespace qorm
