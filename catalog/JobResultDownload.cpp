/*
 * Runs one download from lock to saved file and answers with an outcome. One stop check joins the
 * request's cancel flag and the pool's exit request; it is asked before the lock, after a failed
 * wait for it, after each attempt and during the pauses, so a cancel wins over a reply that has
 * just arrived. The lock is held through the retries and the write.
 */
#include "catalog/JobResultDownload.h"

#include "cloud/JobResultDownload.h"
#include "cloud/JobSubmission.h"
#include "core/BackgroundRequestPool.h"
#include "platform/NamedLock.h"

namespace qorm
{
namespace
{
// A 503 is tried again before it is reported as busy, while 429 and 500 end the loop at once.
bool worthRetrying (int status) { return status == 0 || (status >= 502 && status <= 504); }

juce::String messageFor (int status)
{
    switch (status)
    {
        case 0:   return downloadMessages::noConnection;
        case 401: return downloadMessages::signInAgain;
        case 410: return downloadMessages::gone;
        case 422: return downloadMessages::tooLarge;
        case 429:
        case 503: return downloadMessages::busy;
        default:  return downloadMessages::failed;
    }
}
} // namespace

juce::String JobResultDownload::lockNameFor (const juce::File& destination)
{
    const auto path = destination.getFullPathName();
    // The hash gives a name of fixed length without path separators, whatever the path holds.
    return "qorm-download-" + sha256Hex (path.toRawUTF8(), path.getNumBytesAsUTF8());
}

JobResultDownload::Outcome JobResultDownload::run (const Request& request, const RequestClock& clock, JobRequestFunction transport)
{
    if (transport == nullptr)
        transport = fetchJobResultReply;

    const auto cancel = request.cancel;
    const std::function<bool()> stop = [cancel] { return (cancel != nullptr && cancel->load()) || backgroundTaskShouldExit(); };

    Outcome outcome;
    const auto dropped = [&outcome]
    {
        // Clears what was gathered so far, so a cancelled outcome carries no status, message or
        // report.
        outcome = {};
        outcome.cancelled = true;
        return outcome;
    };

    if (stop())
        return dropped();

    // Released when the job returns.
    platform::NamedLock lock (lockNameFor (request.destination));
    if (! enterInterProcessLockOrExit (lock, lockTimeoutMs))
    {
        // Asked again so that a cancel during the wait is not shown as a lock held by another
        // window.
        if (stop())
            return dropped();
        outcome.message = downloadMessages::locked;
        return outcome;
    }

    JobHttpReply reply;
    for (int attempt = 1;; ++attempt)
    {
        reply = downloadJobResult (request.jobId, request.token, transport, stop);
        if (stop())
            return dropped();
        // With maxAttempts at 3, a lasting 502 means three attempts and two waits of 2000 ms, and
        // the third reply is reported.
        if (! worthRetrying (reply.status) || attempt == maxAttempts)
            break;
        if (! clock.waitUnless (retryWaitMs, stop))
            return dropped();
    }

    outcome.status = reply.status;
    if (reply.status == 200)
    {
        outcome.saved = saveDownloadedJobResult (reply.body, request.destination);
        outcome.message = outcome.saved ? juce::String() : juce::String (downloadMessages::saveFailed);
        // Set even when the write failed, so the outcome is reported either way.
        outcome.report = true;
    }
    else
    {
        outcome.message = messageFor (reply.status);
        // The cast makes the multiplication 64-bit; a delay of 5 seconds gives now plus 5000 ms.
        if (reply.status == 429 || reply.status == 503)
            outcome.retryAtMs = clock.nowMs() + (juce::int64) recoveryRetryDelaySeconds (reply) * 1000;
        // A refusal of the result itself is worth the service's knowing; sign-in,
        // busy and connection troubles are not the result's.
        outcome.report = reply.status != 0 && reply.status != 401 && reply.status != 429 && reply.status != 503;
    }
    return outcome;
}
} // namespace qorm
