/*
 * Runs one cloud job over HTTP, from request to result, on the calling thread. A run either
 * creates the job, repeating the request under one idempotency key until it gets a final answer,
 * or starts from a saved job id; it then polls until the job succeeds, fails or disappears. Where
 * the service has no jobs API, a single legacy upload can take the place of all this. Transient
 * replies are waited out, while other refusals end the run. The handle is the shared state, and
 * changes to it go to onSavedJobChanged so that a later run knows what it can continue.
 */
#include "cloud/JobProtocol.h"

#include "platform/HttpTransport.h"
#include "cloud/JobErrorMessages.h"
#include "core/JobId.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "platform/SecureRandom.h"

#include <algorithm>
#include <optional>

namespace qorm
{
namespace
{
constexpr int createTimeoutMs = 30000;
constexpr int legacyTimeoutMs = 120000;
constexpr int requestTimeoutMs = 15000;
constexpr int resultTimeoutMs = 30000;
constexpr int retryWaitMs = 2000;
constexpr int plainPollSpacingMs = 1000;
// Caps the attempt count and thereby the wait, since attempt n is followed by n seconds.
constexpr int longestCreateWaitSeconds = 15;

const char* const savedJobUnavailable = "This saved processing job is unavailable.";
const char* const modeUnavailable = "This processing mode is unavailable on this server. Refresh access before trying again.";
const char* const startFailed = "Unable to start processing. Please try again.";
const char* const checkFailed = "Unable to check processing. Please try again.";
const char* const processingFailed = "Unable to process this audio. Please try again.";

bool meansNoJobsApi (int status) noexcept
{
    return status == 404 || status == 405 || status == 501;
}

bool meansGone (int status) noexcept
{
    return status == 404 || status == 410;
}

juce::var parseBody (const JobHttpReply& reply)
{
    return parseJsonDocument (reply.bodyText());
}

bool canCarryToken (const juce::URL& url)
{
    return url.toString (false).isEmpty() || mayCarryCredentials (url);
}

// One run: the job's identity and the authorisation line that its steps share.
class JobRun
{
public:
    JobRun (JobClient& client, const juce::String& accessToken, JobHandle handle)
        : client (client), authorization (authorizationHeaderLine (accessToken)), handle (std::move (handle))
    {
    }

    // Makes its checks before the first request, then saves the handle, creates the job if there
    // is no id, and follows it. A malformed id is refused here because follow() puts it into the
    // request path.
    JobHttpReply run (const juce::URL& createAddress, const juce::URL& legacyAddress)
    {
        if (handle.jobId.isNotEmpty() && ! isValidJobId (handle.jobId))
            return makeJobErrorReply (savedJobUnavailable, {});

        const bool creating = handle.jobId.isEmpty();

        // The token travels with every request of a job (inside the create and legacy
        // bodies, in a header otherwise), so none may go out in the clear.
        if (! canCarryToken (apiUrl ("/v1/jobs"))
            || (creating && (! canCarryToken (createAddress) || ! canCarryToken (legacyAddress))))
            return makeJobErrorReply (creating ? startFailed : checkFailed, {});

        // A key read back from a saved project goes into a header line: only our own
        // form may, anything else gets a fresh key.
        if (creating && ! isOwnRequestKey (handle.requestKey))
            handle.requestKey = makeRequestKey();

        // Saved before anything is sent: if the run ends before an answer is read, the request's
        // key is already on record.
        client.onSavedJobChanged (handle);

        if (creating)
            if (auto ended = create (createAddress, legacyAddress))
                return std::move (*ended);

        return follow();
    }

private:
    JobHttpReply send (const juce::URL& url, const char* method, const juce::String& headers, int timeoutMs)
    {
        return client.transport (url, method, headers, timeoutMs);
    }

    int retryStage()
    {
        return client.isCancelRequested() ? jobStageCancelPending : jobStageWaitingToRetry;
    }

    // Clears the id and the key but keeps the fingerprint, unlike the empty handle that create()
    // reports.
    void forgetJob()
    {
        handle.jobId = {};
        handle.requestKey = {};
        client.onSavedJobChanged (handle);
    }

    // The run's reply when it ends while creating; nothing when the job is to be followed.
    std::optional<JobHttpReply> create (const juce::URL& createAddress, const juce::URL& legacyAddress)
    {
        client.onStage (jobStageCreating);
        const auto idempotency = "Idempotency-Key: " + handle.requestKey + "\r\n";
        JobHttpReply reply;
        juce::var job;

        // The waits grow by a second, 1, 2, 3 up to 15, and then stay at 15. Attempts are not
        // limited; a final answer or a stop ends the loop. Each repeat carries the same key, which
        // lets the service recognise it as the same request.
        for (int attempt = 0;;)
        {
            if (client.shouldStop())
                break;

            reply = send (createAddress, "POST", idempotency, createTimeoutMs);

            if (meansNoJobsApi (reply.status))
            {
                // There is no job to find later, so the saved key is dropped before either way
                // out.
                client.onSavedJobChanged ({});

                if (client.requiresJobsApi)
                    return makeJobErrorReply (modeUnavailable, {});

                client.onStage (jobStageLegacyUpload);
                return send (legacyAddress, "POST", {}, legacyTimeoutMs);
            }

            job = reply.status == 202 ? parseBody (reply).getProperty ("job", {}) : juce::var();
            // A 202 without a job object gives no id to follow, so it is asked again like a
            // transient failure.
            const bool acceptedWithoutJob = reply.status == 202 && ! isJsonObject (job);

            if (! isTransientJobReply (reply) && ! acceptedWithoutJob)
                break;

            // A cancel only changes the stage shown here. The cancel request needs a job id, so
            // follow() sends it once the job is accepted.
            client.onStage (retryStage());
            attempt = std::min (attempt + 1, longestCreateWaitSeconds);
            client.sleepFor (attempt * 1000);
        }

        // The request key stays saved, so a later run can find a job the service
        // made from a request whose answer we never read.
        if (client.shouldStop())
            return JobHttpReply {};

        if (reply.status == 202)
        {
            const auto id = job.getProperty ("id", {}).toString();

            if (! isValidJobId (id))
                return makeJobErrorReply (startFailed, {});

            handle.jobId = id;
            client.onSavedJobChanged (handle);

            if (client.onStatus)
                client.onStatus (job);

            return std::nullopt;
        }

        // A refusal that is not worth repeating, such as a 401 or a queue-limit 429, leaves
        // nothing to resume, so the whole handle is cleared.
        client.onSavedJobChanged ({});
        return reply;
    }

    // Each pass sends an outstanding cancel, asks for the job and acts on its state. Passes are
    // spaced by a sleep or by a long poll, so a new branch that continues needs one of the two or
    // the loop will spin.
    JobHttpReply follow()
    {
        const auto jobAddress = apiUrl ("/v1/jobs/" + handle.jobId);
        bool cancelSent = false, waitUnsupported = false;
        // Not positive, so the first request is a plain one; long polls start once a revision
        // above 0 has been seen.
        juce::int64 revision = -1;

        for (;;)
        {
            if (client.shouldStop())
                return {};

            if (client.isCancelRequested() && ! cancelSent)
            {
                client.onStage (jobStageCancelPending);
                auto cancel = send (jobAddress.getChildURL ("cancel"), "POST", authorization, requestTimeoutMs);

                // After a 200 the cancel is not repeated, and polling goes on until the job
                // reports its end. A transient failure leaves it to be sent on a later pass.
                if (cancel.status == 200)
                    cancelSent = true;
                else if (! isTransientJobStatus (cancel.status))
                    return cancel;
            }

            const bool longPoll = revision > 0 && ! waitUnsupported && ! client.isCancelRequested();
            auto reply = longPoll ? send (jobAddress.getChildURL ("wait").withParameter ("after", juce::String (revision)),
                                          "GET", authorization, requestTimeoutMs)
                                  : send (jobAddress, "GET", authorization, requestTimeoutMs);

            // A cancel cuts the long poll short: it goes out at once, not after a retry wait.
            if (longPoll && reply.status == 0 && client.isCancelRequested() && ! cancelSent)
                continue;

            if (longPoll && meansNoJobsApi (reply.status))
            {
                // A refusal of the wait address can mean no such address or, with a 404, no such
                // job. The plain request settles which within the same pass, and long polls stay
                // off for the rest of the run.
                waitUnsupported = true;
                reply = send (jobAddress, "GET", authorization, requestTimeoutMs);
            }

            // Any 429 here, a queue limit too, is a wait: the job exists and only its
            // creation counts against the queue.
            if (isTransientJobStatus (reply.status))
            {
                waitAndRetry();
                continue;
            }

            if (reply.status == 200)
            {
                const auto job = parseBody (reply).getProperty ("job", {});
                const auto state = job.getProperty ("state", {}).toString();

                if (! isJsonObject (job) || state.isEmpty())
                {
                    waitAndRetry();
                    continue;
                }

                if (client.onStatus)
                    client.onStatus (job);

                // The highest value seen is kept: after 7, a late 5 leaves it at 7, so a long poll
                // does not ask from an older point. A revision that is not an integer is ignored.
                const auto reported = job.getProperty ("revision", {});
                if (reported.isInt() || reported.isInt64())
                    revision = std::max (revision, (juce::int64) reported);

                if (state == "succeeded")
                {
                    if (auto result = fetchResult (jobAddress))
                        return std::move (*result);

                    // fetchResult has already waited, and the job's state is read afresh before
                    // the next fetch.
                    continue;
                }

                if (state == "failed" || state == "cancelled")
                    return jobEnded (job, state == "cancelled");

                if (state == "queued" || state == "running")
                {
                    const bool cancelPending = client.isCancelRequested();
                    client.onStage (cancelPending ? jobStageCancelPending
                                    : state == "queued" ? jobStageQueued
                                    : job.getProperty ("stage", {}).toString() == "harmony" ? jobStageRunningHarmony
                                                                                          : jobStageRunning);

                    // Once the job has a revision the next long poll waits at the service.
                    if (revision <= 0 || waitUnsupported || cancelPending)
                        client.sleepFor (plainPollSpacingMs);

                    continue;
                }

                // A state not handled above ends the run, but the job stays saved for a later one.
                return makeJobErrorReply (checkFailed, {});
            }

            if (meansGone (reply.status))
            {
                if (client.onStatus)
                {
                    // There is no job document to pass on, so a failed one is built for the
                    // listener. The var shares ownership of the object, which therefore needs no
                    // delete.
                    auto* gone = new juce::DynamicObject();
                    gone->setProperty ("id", handle.jobId);
                    gone->setProperty ("state", "failed");
                    gone->setProperty ("error_code", "processing_failed");
                    gone->setProperty ("unavailable", true);
                    client.onStatus (juce::var (gone));
                }

                forgetJob();
            }

            // Other refusals, a 401 for example, keep the saved job, so a later run can continue
            // it.
            return reply;
        }
    }

    // The run's reply, or nothing when the job is to be polled and fetched again.
    std::optional<JobHttpReply> fetchResult (const juce::URL& jobAddress)
    {
        client.onStage (jobStageFetchingResult);
        auto reply = send (jobAddress.getChildURL ("result"), "GET", authorization, resultTimeoutMs);

        // A 200 that verifyResult turns down is handled like a transient failure: the job is kept,
        // polled and fetched again.
        const bool rejected = reply.status == 200 && client.verifyResult && ! client.verifyResult (reply);

        if (isTransientJobStatus (reply.status) || rejected)
        {
            waitAndRetry();
            return std::nullopt;
        }

        if (reply.status == 200 || meansGone (reply.status))
            forgetJob();

        return reply;
    }

    JobHttpReply jobEnded (const juce::var& job, bool cancelled)
    {
        forgetJob();

        // Code and message are settled separately. A cancelled job without a code gets
        // "cancelled", a failed one "processing_failed"; the message lookup sees the job as it
        // came, without that default.
        auto code = job.getProperty ("error_code", {}).toString();
        if (code.isEmpty())
            code = cancelled ? "cancelled" : "processing_failed";

        const auto message = jobErrorMessage (job, cancelled ? "Job cancelled" : processingFailed);
        return makeJobErrorReply (message, normaliseJobFailureCode (code));
    }

    void waitAndRetry()
    {
        client.onStage (retryStage());
        client.sleepFor (retryWaitMs);
    }

    JobClient& client;
    const juce::String authorization;
    JobHandle handle;
};
} // namespace

JobHttpReply JobClient::runCloudJob (const juce::URL& createAddress, const juce::URL& legacyAddress,
                                     const juce::String& accessToken, JobHandle handle)
{
    return JobRun (*this, accessToken, std::move (handle)).run (createAddress, legacyAddress);
}

bool isTransientJobStatus (int status) noexcept
{
    return status == 0 || status == 408 || status == 429 || status >= 500;
}

bool isQueueLimitReply (const JobHttpReply& reply)
{
    if (reply.status != 429)
        return false;

    // Only the body separates a queue limit from other 429 replies, so one that cannot be read
    // counts as transient and is retried.
    const auto document = parseJsonDocument (reply.bodyText());

    if (! isJsonObject (document))
        return false;

    const auto code = document.getProperty ("code", {}).toString();
    return code == "device_queue_full" || code == "too_many_jobs";
}

bool isTransientJobReply (const JobHttpReply& reply)
{
    return isTransientJobStatus (reply.status) && ! isQueueLimitReply (reply);
}

juce::String authorizationHeaderLine (const juce::String& accessToken)
{
    return "Authorization: Bearer " + accessToken.removeCharacters ("\r\n") + "\r\n";
}

bool isOwnRequestKey (const juce::String& key)
{
    return key.length() == 32 && key.containsOnly ("0123456789abcdef");
}

juce::String makeRequestKey()
{
    // A version-4 UUID from the system's secure source, without its hyphens.
    juce::uint8 bytes[16];

    // juce::Uuid also gives 32 lowercase hexadecimal digits here, so this key passes
    // isOwnRequestKey too.
    if (! platform::fillSecureRandom (bytes, sizeof (bytes)))
        return juce::Uuid().toString();

    // The high four bits of byte 6 become the version, 4, and the top two bits of byte 8 the
    // variant, binary 10: a7 in byte 6 becomes 47, and ff in byte 8 becomes bf.
    bytes[6] = (juce::uint8) ((bytes[6] & 0x0f) | 0x40);
    bytes[8] = (juce::uint8) ((bytes[8] & 0x3f) | 0x80);
    return juce::String::toHexString (bytes, (int) sizeof (bytes), 0).toLowerCase();
}
} // namespace qorm
