// The job worker's side of the job protocol: the submission of a new job and the
// callbacks through which the protocol engine reaches the network and the processor.

#include "cloud/UploadThread.h"

#include "cloud/JobAudioBodies.h"
#include "cloud/JobProtocol.h"
#include "cloud/JobSubmission.h"
#include "cloud/JobTransport.h"
#include "core/DeviceIdentifiers.h"
#include "core/JobRequestBody.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "core/WorkspaceClipState.h"
#include "platform/AppFolders.h"

namespace qorm
{
namespace
{
constexpr const char* fullRecoveryNotice = "Recovery storage is full. This render won't have seven-day recovery.";
} // namespace

// Prepares a new job in an order that matters: the request and its context first, then the handle
// that decides between continuing and creating, the audio format, the access check, and last the
// two upload forms. A failure on the way returns an error reply before a job is sent.
JobHttpReply UploadThread::requestJobAudio()
{
    if (resumeMode)
    {
        bool transportFlac = false;
        if (auto* host = livingProcessor())
        {
            const juce::ScopedLock sl (host->jobLock());
            transportFlac = host->savedCloudJob().transportFlac;
        }
        return runJobClient (savedJob, accessToken, transportFlac, {}, {}, true);
    }

    const auto settings = parseJsonDocument (settingsJson);
    auto jobRequest = buildJobRequestForSending (settings, accessToken);
    if (! isJsonObject (jobRequest))
        return makeJobErrorReply ("Unable to read the saved voice/harmony selection. Please select the voice again.", {});

    const auto metadataText = jobMetadataText (settings);
    // Covers the audio bytes and the settings text. The constructor has already taken the token
    // out of the settings, so a fresh token there does not change the fingerprint.
    const auto fingerprint = jobFingerprint (clipAudio, metadataText);

    if (auto* host = livingProcessor())
    {
        ClientContextParts parts;
        parts.clipId = host->clipState().clipId();
        parts.clipDescriptor = host->buildClipDescriptor();
        parts.sourceRevision = sha256Hex (clipAudio.getData(), clipAudio.getSize());
        parts.settingsRevision = sha256Hex (metadataText.toRawUTF8(), metadataText.getNumBytesAsUTF8());
        parts.standalone = host->runsInStandaloneWrapper();
        parts.installationId = installationId (platform::userDataFolder());
        parts.modelReference = settings["modelReference"];
        parts.previewId = host->vocalPreviewIdForJob (jobRequest);
        parts.choir = settings["choir"];
        jobRequest.getDynamicObject()->setProperty ("client_context", makeClientContext (parts));
    }

    // An unchanged clip with unchanged settings continues the job saved for it, with
    // the same idempotency key, so the service never makes that job twice.
    JobHandle handle;
    bool transportFlac = false, reused = false;
    if (auto* host = livingProcessor())
    {
        const juce::ScopedLock sl (host->jobLock());
        const auto& saved = host->savedCloudJob();
        handle.fingerprint = fingerprint;
        // On another fingerprint the id and key stay empty, which makes a new job below. On a
        // match with an unusable key the id is still kept, but reused stays false, so the
        // transport is asked for and a new key is made.
        if (saved.fingerprint == fingerprint)
        {
            handle.jobId = saved.jobId;
            // A key from a stored project goes into a header line: only our own form.
            handle.requestKey = isOwnRequestKey (saved.requestKey) ? saved.requestKey : juce::String();
            transportFlac = saved.transportFlac;
            reused = handle.requestKey.isNotEmpty();
        }
    }

    // A reused job keeps the audio format it was saved with, so the same key goes out with the
    // same kind of body. For the others, a failed or unreadable answer means WAV.
    if (! reused)
    {
        const auto transport = performRequest (apiUrl ("/v1/jobs/audio-transport"), "GET", {}, 5000);
        transportFlac = transport.status == 200 && isFlacUploadTransport (parseJsonDocument (transport.bodyText()));
    }

    if (handle.requestKey.isEmpty())
        handle.requestKey = makeRequestKey();
    // The same key that resumeSavedJob looks for in client_context.request_id when only the key
    // was saved. It has to be set before createForm turns the request into text.
    if (auto* context = jobRequest["client_context"].getDynamicObject())
        context->setProperty ("request_id", handle.requestKey);

    juce::MemoryBlock flacBody;
    if (transportFlac && ! encodeFlacUpload (clipAudio, flacBody))
        return makeJobErrorReply ("Unable to prepare the recording. Please try again.", {});
    if (auto* host = livingProcessor())
    {
        const juce::ScopedLock sl (host->jobLock());
        host->savedCloudJob().transportFlac = transportFlac;
    }

    // Asked only for a job that is neither known by id nor sent under a saved key; a refusal ends
    // here, before any audio is uploaded.
    if (handle.jobId.isEmpty() && ! reused && jobNeedsAccessCheck (settings))
    {
        const auto access = performRequest (apiUrl ("/v1/processing-access"), "GET",
                                            authorizationHeaderLine (accessToken), 10000);
        const auto refusal = processingAccessRefusal (settings, access, clipAudio);
        if (refusal.isNotEmpty())
            return makeJobErrorReply (refusal, {});
    }

    // The legacy upload carries the settings with the token, as that service reads them.
    auto legacySettings = cloneJsonValue (settings);
    // Copies of a juce::var share one object, so the token goes into a clone; set through a plain
    // copy, it would appear in settings too.
    if (auto* object = legacySettings.getDynamicObject())
        object->setProperty ("access_token", accessToken);

    const auto legacyForm = makeUploadForm (apiUrl ("/submit"), clipFileName, clipAudio, false,
                                            juce::JSON::toString (legacySettings));
    const auto createForm = makeUploadForm (apiUrl ("/v1/jobs"), clipFileName, transportFlac ? flacBody : clipAudio,
                                            transportFlac, juce::JSON::toString (jobRequest));

    auto reply = runJobClient (handle, accessToken, transportFlac, createForm, legacyForm, jobRequiresJobsApi (settings));

    // A changed price asks the editor to refresh its clone access, and only while the same token
    // is in use; the 409 reply itself is still returned and reported by finishJob.
    if (isJsonObject (settings["clone"]) && reply.status == 409
        && parseJsonDocument (reply.bodyText())["code"].toString() == "processing_price_changed")
    {
        postToProcessor ([token = accessToken] (JobWorkerHost& h)
        {
            if (h.currentAccessToken() == token)
                if (auto* editor = h.jobEditor())
                    editor->refreshCloneAccess();
        });
    }
    return reply;
}

// Wires the protocol engine to this thread for one call. The callbacks reach recoveryReported by
// reference, which holds because it is declared before the client and outlives it.
JobHttpReply UploadThread::runJobClient (const JobHandle& handle, const juce::String& token, bool transportFlac,
                                         const juce::URL& createForm, const juce::URL& legacyForm,
                                         bool requiresJobsApi)
{
    bool recoveryReported = false;

    JobClient client;
    client.transport = [this, transportFlac] (const juce::URL& url, const juce::String& method,
                                              const juce::String& headers, int timeoutMs)
    {
        return sendJobRequest (url, method, headers, timeoutMs, transportFlac);
    };
    client.onStage = [this] (int stage)
    {
        auto* host = livingProcessor();
        if (host == nullptr)
            return;
        host->cloudJobFlags().stage = stage;
        postToProcessor ([stage] (JobWorkerHost& h)
        {
            if (auto* editor = h.jobEditor())
            {
                const auto button = actionButtonForStage (stage);
                editor->setActionCaption (button.caption);
                editor->setActionEnabled (button.enabled);
            }
        });
    };
    client.shouldStop = [this]
    {
        auto* host = livingProcessor();
        // A resumed job stops when the processor's token is no longer the one it was started with;
        // a new job carries on through such a change.
        return threadShouldExit() || host == nullptr || (resumeMode && host->currentAccessToken() != accessToken);
    };
    client.isCancelRequested = [this]
    {
        auto* host = livingProcessor();
        return host != nullptr && host->cloudJobFlags().cancelPending.load();
    };
    // Thread::wait takes -1 as no limit, so a negative time waits until notify(), which the
    // destructor calls. A positive pause can end early the same way.
    client.sleepFor = [this] (int ms) { wait (ms < 0 ? -1 : ms); };
    client.onSavedJobChanged = [this] (const JobHandle& changed) { storeSavedJob (changed); };
    client.onStatus = [this, token, &recoveryReported] (const juce::var& job) { handleJobStatus (job, token, recoveryReported); };
    client.verifyResult = [this] (const JobHttpReply& reply)
    {
        // Remembered for storeSavedJob, which then keeps the saved identity until the hand-over.
        resultVerified = isUsableResultWav (reply);
        if (! resultVerified)
            if (auto* host = livingProcessor())
                host->setServiceReachable (false);
        return resultVerified;
    };
    client.requiresJobsApi = requiresJobsApi;

    return resumeMode ? client.resumeSavedJob (token, handle)
                      : client.runCloudJob (createForm, legacyForm, token, handle);
}

// Copies the client's handle into the processor's saved job, so an empty handle clears it. The
// exception needs all three conditions: a job that ended without success does not set jobId, so
// its empty handle does clear the saved one.
void UploadThread::storeSavedJob (const JobHandle& handle)
{
    auto* host = livingProcessor();
    if (host == nullptr)
        return;

    // A verified result that is about to be handed over keeps its identity saved
    // until the hand-over has stored the audio.
    if (handle.jobId.isEmpty() && jobId.isNotEmpty() && resultVerified)
        return;

    const juce::ScopedLock sl (host->jobLock());
    auto& saved = host->savedCloudJob();
    saved.jobId = handle.jobId;
    saved.requestKey = handle.requestKey;
    saved.fingerprint = handle.fingerprint;
}

// Sends ordinary requests under activeRequest, which the destructor cancels, and addresses ending
// in /wait under a token of their own, so ending a poll leaves activeRequest usable for the
// requests that follow.
JobHttpReply UploadThread::sendJobRequest (const juce::URL& url, const juce::String& method,
                                           const juce::String& headers, int timeoutMs, bool transportFlac)
{
    if (threadShouldExit())
        return {};

    JobRequestContext context;
    context.transportFlac = transportFlac;
    context.cancel = &activeRequest;
    context.reportReachability = [this] (bool reachable)
    {
        if (auto* host = livingProcessor())
            host->setServiceReachable (reachable);
    };
    if (! jobRequestPath (url).endsWith ("/wait"))
        return qorm::sendJobRequest (url, method, headers, timeoutMs, context);

    // A long poll has a token of its own, which a cancel ends: the service may hold it
    // for long. A cancel or an exit that came before the token was in place ends it too.
    HttpCancelToken poll;
    {
        const std::lock_guard<std::mutex> guard (longPollMutex);
        longPoll = &poll;
    }
    auto* host = livingProcessor();
    // Tested after the pointer is in place. The other way round, a cancel arriving between the
    // test and the assignment would find no poll to end and would wait out the service's hold.
    if (threadShouldExit() || host == nullptr || host->cloudJobFlags().cancelPending.load())
        poll.cancel();
    context.cancel = &poll;
    // A poll cut short here says nothing of the service.
    context.reportReachability = [this, &poll] (bool reachable)
    {
        if (auto* living = livingProcessor(); living != nullptr && ! poll.isCancelled())
            living->setServiceReachable (reachable);
    };
    auto reply = qorm::sendJobRequest (url, method, headers, timeoutMs, context);
    {
        // poll is a local, so the pointer is cleared under the mutex before it goes; another
        // thread holding the mutex sees a live token or null.
        const std::lock_guard<std::mutex> guard (longPollMutex);
        longPoll = nullptr;
    }
    return reply;
}

JobHttpReply UploadThread::performRequest (const juce::URL& url, const juce::String& method,
                                           const juce::String& headers, int timeoutMs)
{
    // Without headers a request carries no token, so only one with headers has to go to an address
    // that may receive credentials. An empty reply stands for a request not sent.
    if (threadShouldExit() || (headers.isNotEmpty() && ! mayCarryCredentials (url)))
        return {};
    return performJobRequest (url, method, headers, timeoutMs, &activeRequest);
}

void UploadThread::handleJobStatus (const juce::var& job, const juce::String& token, bool& recoveryReported)
{
    const auto recovery = job["recovery"];
    if (! recoveryReported && isJsonObject (recovery) && recovery["enabled"].isBool())
    {
        recoveryReported = true;
        const bool quotaFull = recovery["reason"].toString() == "quota_full";
        postToProcessor ([token, quotaFull] (JobWorkerHost& h)
        {
            if (h.currentAccessToken() != token)
                return;
            if (auto* editor = h.jobEditor())
            {
                if (quotaFull)
                    editor->setRecoveryNotice (fullRecoveryNotice);
                else if (editor->recoveryNotice().startsWith ("Recovery storage is "))
                    editor->setRecoveryNotice ({});
            }
        });
    }

    if (job["state"].toString() == "succeeded")
        jobId = job["id"].toString();

    auto* host = livingProcessor();
    if (host == nullptr)
        return;

    auto copy = cloneJsonValue (job);
    // An unavailable job is recorded as failed, with the details the clip's own history holds for
    // its id. Without such an entry the status is recorded as it came.
    if (copy["unavailable"].isBool() && (bool) copy["unavailable"])
    {
        const auto stored = host->clipState().toJsonWithLocalHistory();
        if (const auto* jobs = stored["jobs"].getArray())
            for (const auto& entry : *jobs)
                if (entry["id"].toString() == copy["id"].toString())
                {
                    copy = cloneJsonValue (entry);
                    if (auto* object = copy.getDynamicObject())
                    {
                        object->setProperty ("state", "failed");
                        object->setProperty ("error_code", "processing_failed");
                    }
                    break;
                }
    }

    // A status without a settings object gets the ones saved with the job, cloned under the job
    // lock so the history shares no object with the saved job.
    if (auto* object = copy.getDynamicObject(); object != nullptr && ! isJsonObject (copy["settings"]))
    {
        const juce::ScopedLock sl (host->jobLock());
        object->setProperty ("settings", cloneJsonValue (host->savedCloudJob().settings));
    }

    host->clipState().recordJob (copy);
}
} // namespace qorm
