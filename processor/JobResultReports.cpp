/*
 * Sends small reports about a job's result to the service in the background. Each public call
 * packs its values into a task for one worker thread, which builds the request and posts it.
 * Reports are best effort: they are dropped when too many are pending, and the outcome of a
 * request is not passed back. The free functions build the JSON bodies and check job ids.
 */
#include "processor/JobResultReports.h"

#include "core/DeviceIdentifiers.h"
#include "core/JobId.h"
#include "core/ServiceAddresses.h"
#include "core/UuidText.h"
#include "platform/AppFolders.h"

namespace qorm
{
namespace
{
constexpr int reportTimeoutMs = 3000;

juce::String newEventId() { return juce::Uuid().toDashedString(); }

juce::String platformName (bool standalone) { return standalone ? "standalone" : "plugin"; }

void postReport (HttpCancelToken& cancel, const juce::String& accessToken, const juce::String& jobId,
                 const juce::String& suffix, const juce::String& body)
{
    HttpRequest request;
    request.url = apiUrl ("/v1/jobs/" + jobId + suffix);
    // The bearer token goes over https, or to a loopback address, only.
    if (! mayCarryCredentials (request.url))
        return;
    request.method = "POST";
    request.extraHeaders = "Authorization: Bearer " + accessToken + "\r\n";
    if (body.isNotEmpty())
    {
        request.extraHeaders << "Content-Type: application/json\r\n";
        request.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
    }
    // Stays true for an empty body too, as result-received posts nothing but its address and
    // headers.
    request.sendBody = true;
    request.timeoutMs = reportTimeoutMs;
    // Following a redirect could carry the Authorization header to an address that the check above
    // has not seen.
    request.maxRedirects = 0;
    request.wantsBody = [] (int) { return false; };
    // The result is ignored and there is no retry, so a failed report is simply lost.
    performHttpRequest (request, &cancel);
}
} // namespace

JobResultReports::~JobResultReports()
{
    // Cancelling comes first so that a request in progress can end early; deleting the pool waits
    // for its running job.
    cancel->cancel();
    pool.reset();
}

// The pool is created on first use without a lock, so calls must not overlap. One thread sends the
// reports in the order they were queued.
void JobResultReports::queue (int limit, std::function<void (HttpCancelToken&)> send)
{
    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (juce::ThreadPoolOptions {}.withNumberOfThreads (1));
    // Counts the running job as well as the waiting ones, across all kinds of report. With a limit
    // of 2, one running and one waiting job mean the new report is dropped.
    if (pool->getNumJobs() >= limit)
        return;

    // Runs once and deletes itself.
    pool->addJob ([send = std::move (send), cancelToken = cancel] { send (*cancelToken); });
}

void JobResultReports::resultReceived (const juce::String& accessToken, const juce::String& jobId)
{
    // The texts are captured by value because the job runs after the caller has returned.
    queue (receivedLimit, [accessToken, jobId] (HttpCancelToken& c) { postReport (c, accessToken, jobId, "/result-received", {}); });
}

void JobResultReports::outputHandoff (const juce::String& accessToken, const juce::String& jobId, const juce::String& body)
{
    queue (handoffLimit, [accessToken, jobId, body] (HttpCancelToken& c) { postReport (c, accessToken, jobId, "/handoff", body); });
}

void JobResultReports::cloudTransfer (const juce::String& accessToken, const juce::String& jobId,
                                      const juce::String& action, bool automatic, bool standalone)
{
    queue (transferLimit, [accessToken, jobId, action, automatic, standalone] (HttpCancelToken& c)
    {
        // Looked up inside the job, which keeps this work off the calling thread. An id that does
        // not pass the check means no report at all.
        const auto installation = installationId (platform::userDataFolder());
        if (! isValidJobId (installation))
            return;
        postReport (c, accessToken, jobId, "/transfer", cloudTransferBody (installation, standalone, action, automatic));
    });
}

//==============================================================================
juce::String outputHandoffBody (bool standalone, const juce::String& method)
{
    auto* body = new juce::DynamicObject();
    // Each body gets a new event id, so building one twice describes two events.
    body->setProperty ("event_id", newEventId());
    body->setProperty ("platform", platformName (standalone));
    body->setProperty ("method", method);
    // The var takes over the new object and frees it once the text is made.
    return juce::JSON::toString (juce::var (body), true);
}

juce::String cloudTransferBody (const juce::String& installation, bool standalone, const juce::String& action,
                                bool automatic)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("event_id", newEventId());
    body->setProperty ("installation_id", installation);
    body->setProperty ("destination_app", platformName (standalone));
    body->setProperty ("action", action);
    // The download mode is left out for a drag that has only started; other actions state it.
    if (action != "drag_started")
        body->setProperty ("download_mode", automatic ? "automatic" : "manual");
    return juce::JSON::toString (juce::var (body), true);
}

bool isHandoffJobId (const juce::String& jobId)
{
    // Only digits and dashes: the id becomes part of the request's path.
    return jobId.containsOnly ("0123456789abcdefABCDEF-") && hasNonNilUuidDigits (jobId);
}
} // namespace qorm
