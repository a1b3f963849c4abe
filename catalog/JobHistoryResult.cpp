/*
 * Fetches one page of history on a pool thread, then folds it into the shared records on the
 * message thread. The fetch touches no shared state and fills a plain result, in which status 0
 * means there is no reply to judge. Applying it changes the job list and the history marks inside
 * one locked update, so new jobs and their cursor appear together.
 */
#include "catalog/JobHistoryResult.h"

#include "catalog/JobHistoryState.h"
#include "cloud/ProcessingHistoryPage.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "platform/HttpTransport.h"

namespace qorm
{
namespace
{
constexpr int historyTimeoutMs = 10000;
constexpr juce::int64 largestHistoryReply = 2 * 1024 * 1024;

juce::String failureText (int status)
{
    if (status == 404 || status == 405)
        return "Server history is not available yet. Your local history is shown.";
    if (status == 401)
        return "Sign in again to load processing history.";
    return "Could not load processing history. Try again.";
}
} // namespace

void JobHistoryResult::apply (JobHistoryState& history, WorkspaceClipState& clip) const
{
    const auto usable = isUsableJobHistoryPage (status, reply);
    history.update ([&] (JobHistoryState::Fields& fields)
    {
        fields.busy = false;
        // A failure leaves nextCursor and loaded as they were, so the same page can be asked for
        // again.
        if (! usable)
        {
            fields.message = failureText (status);
            return;
        }
        mergeJobHistoryPage (clip, reply["jobs"], merge);
        // A reply without "next_cursor" stores an empty cursor.
        fields.nextCursor = reply.getProperty ("next_cursor", {}).toString();
        fields.message.clear();
        fields.loaded = true;
    });
}

JobHistoryResult fetchJobHistoryPage (const juce::String& accessToken, const juce::String& cursor, bool merge,
                                      std::shared_ptr<const std::atomic<bool>> cancelled)
{
    JobHistoryResult result;
    result.merge = merge;

    HttpRequest request;
    request.url = requestJobHistoryPage (cursor);
    // Checked before the token goes into a header, so a refused address ends with status 0 and
    // nothing sent.
    if (accessToken.isEmpty() || ! mayCarryCredentials (request.url))
        return result;

    request.method = "GET";
    request.extraHeaders = "Authorization: Bearer " + accessToken + "\r\n";
    request.timeoutMs = historyTimeoutMs;
    // A followed redirect could take the bearer token to an address that mayCarryCredentials has
    // not checked.
    request.maxRedirects = 0;
    request.maxBodyBytes = largestHistoryReply;
    request.refuseAnnouncedOverCap = true;
    request.wantsBody = [] (int status) { return status == 200; };
    request.shouldStop = [cancelled] { return (cancelled != nullptr && cancelled->load()) || backgroundTaskShouldExit(); };

    const auto reply = performHttpRequest (request);
    // Even a 200 is dropped here, so a page cut short keeps status 0 and gets the general failure
    // text.
    if (reply.cancelled || reply.truncated || reply.overCap)
        return result;

    result.status = reply.status;
    if (reply.status == 200)
        result.reply = parseJsonDocument (reply.bodyText());
    return result;
}
} // namespace qorm
