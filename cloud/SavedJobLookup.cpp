/*
 * Finds the job behind a saved handle and follows it to its reply. A handle with a valid job id
 * goes straight to runCloudJob; one with only a request key is searched for in the job list, page
 * by page, until a job carries that key. A match is reported through onSavedJobChanged before it
 * is followed, and a list that ends without one clears the saved handle.
 */
#include "platform/HttpTransport.h"
#include "cloud/JobProtocol.h"
#include "core/JobId.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"

namespace qorm
{
namespace
{
constexpr int longestRequestKey = 128;
constexpr int maxPages = 100;
constexpr int maxJobsPerPage = 100;
constexpr int longestCursor = 2048;
constexpr int listTimeoutMs = 15000;
constexpr int retryWaitMs = 2000;

const char* const savedJobUnavailable = "This saved processing job is unavailable.";
const char* const lookupFailed = "Unable to check the saved processing job.";
const char* const neverCreated = "The saved upload has no confirmed processing job. Your clip and settings are safe.";

juce::URL jobListPage (const juce::String& cursor)
{
    auto url = apiUrl ("/v1/jobs").withParameter ("limit", "100");
    return cursor.isEmpty() ? url : url.withParameter ("before", cursor);
}
} // namespace

JobHttpReply JobClient::resumeSavedJob (const juce::String& accessToken, JobHandle handle)
{
    const auto keyLength = handle.requestKey.length();

    // The search needs a handle with no job id and a key of 1 to 128 characters; a valid id skips
    // it, and an id that fails the check is refused.
    if (handle.jobId.isNotEmpty() || keyLength < 1 || keyLength > longestRequestKey)
    {
        if (isValidJobId (handle.jobId))
            return runCloudJob ({}, {}, accessToken, std::move (handle));

        return makeJobErrorReply (savedJobUnavailable, {});
    }

    if (! mayCarryCredentials (apiUrl ("/v1/jobs")))
        return makeJobErrorReply (lookupFailed, {});

    // Only the request key survived: the program stopped before the service's answer
    // to the create request arrived. Look for a job that carries the key.
    const auto authorization = authorizationHeaderLine (accessToken);
    juce::String cursor;

    // Only a read page without a match counts, so a transient reply repeats the same cursor after
    // two seconds. At 100 jobs a page the search covers at most 10,000 jobs.
    for (int pages = 0; pages < maxPages;)
    {
        if (shouldStop())
            break;

        onStage (isCancelRequested() ? jobStageCancelPending : jobStageWaitingToRetry);
        auto reply = transport (jobListPage (cursor), "GET", authorization, listTimeoutMs);

        if (isTransientJobStatus (reply.status))
        {
            sleepFor (retryWaitMs);
            continue;
        }

        if (reply.status != 200)
            return reply;

        const auto page = parseJsonDocument (reply.bodyText());
        const auto* jobs = page.getProperty ("jobs", {}).getArray();

        if (jobs == nullptr || jobs->size() > maxJobsPerPage)
            return makeJobErrorReply (lookupFailed, {});

        for (const auto& job : *jobs)
        {
            // A job without client_context reads as an empty key, which cannot equal the saved
            // one, as that has at least one character.
            if (job.getProperty ("client_context", {}).getProperty ("request_id", {}).toString() != handle.requestKey)
                continue;

            const auto id = job.getProperty ("id", {}).toString();

            if (! isValidJobId (id))
                return makeJobErrorReply (savedJobUnavailable, {});

            handle.jobId = id;
            onSavedJobChanged (handle);
            return runCloudJob ({}, {}, accessToken, std::move (handle));
        }

        const auto next = page.getProperty ("next_cursor", {}).toString();

        if (next.isEmpty())
        {
            // The last page, and no job carries the key: the service never made it.
            onSavedJobChanged ({});
            return makeJobErrorReply (neverCreated, {});
        }

        // A cursor equal to the current one would fetch the same page again and again.
        if (next.length() > longestCursor || next == cursor)
            return makeJobErrorReply (lookupFailed, {});

        cursor = next;
        ++pages;
    }

    if (shouldStop())
        return {};

    return makeJobErrorReply (lookupFailed, {});
}
} // namespace qorm
