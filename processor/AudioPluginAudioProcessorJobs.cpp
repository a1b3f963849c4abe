// The start of a cloud job: settings completion, the choice of the instance that
// carries it, the upload render, the service check and the job thread; the resume of a
// saved job; and the processor as its job workers see it.
#include "processor/AudioPluginAudioProcessorJobHost.h"

#include "ara/plugin/AraClipSynchronizer.h"
#include "cloud/UploadThread.h"
#include "cloud/WorkerLock.h"
#include "core/JobId.h"
#include "core/JsonValues.h"
#include "core/RecoveryStorageNotice.h"
#include "core/ServiceAddresses.h"
#include "platform/HttpTransport.h"
#include "processor/CloudPreparationThread.h"

namespace qorm
{
namespace
{
constexpr const char* tuningNotice = "Wait for tuning to finish before processing.";
constexpr const char* prepareFailedNotice = "Could not prepare this clip. Try capturing it again.";
constexpr const char* startFailedNotice = "Unable to start processing. Please try again.";
constexpr const char* noConnectionNotice = "Could not connect to QORM. Check your connection and try again.";
constexpr const char* unavailableNotice = "QORM is unavailable. Check your connection and try again.";
constexpr const char* signInNotice = "Sign in again before processing this clip.";
constexpr const char* otherAccountNotice = "Sign in to the account that processed this clip to retrieve its job.";
// Lets startUploadThread tell a recovery storage notice from other text, so that it clears only
// the former.
constexpr const char* recoveryNoticePrefix = "Recovery storage is ";

// One timer serves both limits: startCloudProcessing arms it with 60 s, and
// checkServiceBeforeUpload restarts it with 15 s once the render is done.
constexpr int preparationTimeoutMs = 60000;   // from the request to the job thread
constexpr int checkTimeoutMs = 15000;         // the service check, once the audio is ready
constexpr int probeConnectTimeoutMs = 5000;
constexpr int maxRequestKeyLength = 128;

// Seconds on a running counter, fit for measuring elapsed time but not a time of day;
// cloudJobStartedAt uses the wall clock instead.
double hiResSeconds() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }
} // namespace

//==============================================================================
void AudioPluginAudioProcessor::startCloudProcessing (const juce::String& settingsJson, const juce::String& clipFileName)
{
    // A second start while a job runs is ignored, without a notice.
    if (cloudJob.running.load())
        return;

    auto settings = parseJsonDocument (settingsJson);
    if ((qorm::isPrimaryStandaloneProcessor (*this) || standaloneClip) && isJsonObject (settings))
    {
        if (! isTuningReady (false))
        {
            setProcessingNotice (tuningNotice);
            return;
        }
        if (qorm::isPrimaryStandaloneProcessor (*this))
            setTuningBypassed (false);

        settings = getSourceTuningSettings().applyHarmonyKey (settings);
        getSourceTuningSettings().writeTo (settings);

        // The play range is in samples and the settings want seconds: 48000 to 144000 at 48000 Hz
        // gives a start of 1 and a duration of 2. Without a rate the range is left out, which
        // avoids dividing by zero.
        const auto [start, end] = getClipPlayRange();
        const auto rate = currentSampleRate.load();
        if (rate > 0.0)
        {
            auto* range = new juce::DynamicObject();
            range->setProperty ("start", start / rate);
            range->setProperty ("duration", (end - start) / rate);
            settings.getDynamicObject()->setProperty ("sourceRange", juce::var (range));
        }
    }
    // Text that does not parse to an object is passed on unchanged.
    const auto finalSettings = isJsonObject (settings) ? juce::JSON::toString (settings, true) : settingsJson;

    // Clip instances and the instances the program makes carry their own jobs; the
    // instances a host or the standalone holder makes hand them to the clip's own.
    const bool delegatesToClipProcessor = isBoundToARA() && clipSynchronizer != nullptr;
    // Delegation is tested first, so an ARA-bound processor with a synchronizer hands the job on
    // even if it is secondary. Bound without a synchronizer, it carries the job itself.
    const bool carriesJob = ! delegatesToClipProcessor && (secondary || timelineClip || isBoundToARA() || ! hasKnownWrapper());
    if (! carriesJob)
    {
        handCloudProcessingToClip (finalSettings, clipFileName);
        return;
    }

    // Set before the preparation begins, so that another start is refused from here on. The
    // pending cancel is cleared because it would otherwise stop this start in startUploadThread.
    cloudJob.running.store (true);
    cloudJob.cancelPending.store (false);
    setProcessingNotice ({});
    cloudJob.stage.store (1);
    cloudJob.startTimeSeconds.store (hiResSeconds());

    CloudStartRequest request;
    // The number identifies this start. Its later steps compare it with the current one and give
    // up if it has moved on. The clip id and token are kept for the same purpose:
    // startUploadThread checks that neither changed during the preparation.
    request.generation = ++cloudJob.jobGeneration;
    request.clipId = clipState.clipId();
    request.accessToken = getAccessToken();
    request.settings = finalSettings;
    request.clipFileName = clipFileName;

    {
        // Passing the settings through a WorkspaceClipState stores them in the form it gives
        // result settings. The clip id and account saved beside them decide later whether
        // resumeSavedCloudJob may pick the job up.
        const auto parsed = parseJsonDocument (finalSettings);
        WorkspaceClipState resultForm;
        resultForm.setResultSettings (parsed);
        const juce::ScopedLock job (jobLock);
        savedJob.settings = resultForm.currentResultSettings();
        cloudJobClipId = request.clipId;
        cloudJobAccount = isJsonObject (parsed) ? readAsText (parsed["username"]) : juce::String();
        cloudJobStartedAt = juce::Time::currentTimeMillis();
    }

    juce::WeakReference<AudioPluginAudioProcessor> weak (this);
    // The callback carries the generation, so a timeout for a start that is already over changes
    // nothing.
    preparationWatchdog = std::make_unique<juce::TimedCallback> ([weak, generation = request.generation]
    {
        if (auto* p = weak.get())
            p->abortCloudPreparation (generation, noConnectionNotice);
    });
    preparationWatchdog->startTimer (preparationTimeoutMs);

    prepareCloudUpload (request);
    cloudJob.clipStatusChanged.store (true);
}

void AudioPluginAudioProcessor::handCloudProcessingToClip (const juce::String& settings, const juce::String& clipFileName)
{
    // A timeline takes precedence over a synchronizer as the source of the clip's processor.
    ensureCapturedClipTimeline();
    auto* clip = capturedClipTimeline != nullptr ? detachSelectedClipProcessor()
                 : clipSynchronizer != nullptr   ? clipSynchronizer->createClipProcessor (false)
                                                 : nullptr;
    // None when the clip may not have one now.
    if (clip == nullptr)
        return;

    clip->startCloudProcessing (settings, clipFileName);
    // The clip's start has set its flags by now, so copying them shows the job on this processor
    // at once, or shows none if the start was turned down.
    mirrorClipJob (*clip);
    if (clipSynchronizer != nullptr)
        clipSynchronizer->noteLocalChange();
}

void AudioPluginAudioProcessor::mirrorClipJob (const AudioPluginAudioProcessor& clip)
{
    const auto stage = clip.cloudJob.stage.load();
    cloudJob.stage.store (stage);
    cloudJob.startTimeSeconds.store (clip.cloudJob.startTimeSeconds.load());
    // A stage other than 0 counts as running even when the clip's own flag is down.
    cloudJob.running.store (clip.cloudJob.running.load() || stage != 0);
}

void AudioPluginAudioProcessor::prepareCloudUpload (const CloudStartRequest& request)
{
    // Processors that are not secondary render on the calling thread, so this call lasts as long
    // as the render. An empty result counts as a failure.
    if (! secondary)
    {
        auto audio = std::make_shared<juce::MemoryBlock>();
        if (renderUploadWav (*audio) && audio->getSize() > 0)
            checkServiceBeforeUpload (request, std::move (audio));
        else
            abortCloudPreparation (request.generation, prepareFailedNotice);
        return;
    }

    juce::WeakReference<AudioPluginAudioProcessor> weak (this);
    // The old thread goes before a new one is made, so two renders never run side by side here.
    preparationThread.reset();
    // The thread uses this processor directly: the processor deletes it, waiting for
    // the render, before anything the render reads goes.
    preparationThread = std::make_unique<CloudPreparationThread> ([this, weak, request]
    {
        auto audio = std::make_shared<juce::MemoryBlock>();
        bool rendered = false;
        try
        {
            rendered = renderUploadWav (*audio) && audio->getSize() > 0;
        }
        catch (const std::exception&)
        {
            rendered = false;
        }
        // A null pointer is how the posted message learns that the render failed.
        if (! rendered)
            audio.reset();

        // The result crosses to the message thread, and the weak reference is checked there
        // because the processor may be deleted before the message arrives.
        juce::MessageManager::callAsync ([weak, request, audio = std::shared_ptr<const juce::MemoryBlock> (std::move (audio))]
        {
            if (auto* p = weak.get())
            {
                if (audio != nullptr)
                    p->checkServiceBeforeUpload (request, audio);
                else
                    p->abortCloudPreparation (request.generation, prepareFailedNotice);
            }
        });
    });
    if (! startCloudThread (*preparationThread))
        abortCloudPreparation (request.generation, startFailedNotice);
}

void AudioPluginAudioProcessor::checkServiceBeforeUpload (const CloudStartRequest& request,
                                                          std::shared_ptr<const juce::MemoryBlock> audio)
{
    // The render may belong to a start that was cancelled or timed out while it ran.
    if (cloudJob.jobGeneration.load() != request.generation)
        return;
    if (preparationWatchdog != nullptr)
        preparationWatchdog->startTimer (checkTimeoutMs);

    // The check calls back only while this processor exists.
    checkInternetConnectionAndSetupBrowser (
        [this, request, audio]
        {
            // Checked again because the service check takes time, during which a cancel or the
            // watchdog may have ended this start.
            if (cloudJob.jobGeneration.load() == request.generation)
                startUploadThread (request, *audio);
        },
        [this, generation = request.generation] (const juce::String& message) { abortCloudPreparation (generation, message); },
        false);
}

void AudioPluginAudioProcessor::startUploadThread (const CloudStartRequest& request, const juce::MemoryBlock& audio)
{
    // The audio belongs to one clip and one sign-in, so both must be as they were at the start. A
    // cancel ends the preparation with an empty notice, and each refusal goes through
    // abortCloudPreparation to reset the flags.
    const auto g = request.generation;
    if (clipState.clipId() != request.clipId)
        return abortCloudPreparation (g, startFailedNotice);
    if (cloudJob.cancelPending.load())
        return abortCloudPreparation (g, {});
    // Both tokens must equal the one taken at the start, so a new sign-in or a sign-out during the
    // preparation stops the upload.
    if (const auto signIn = readSignIn(); signIn.accessToken != request.accessToken || signIn.sessionToken != request.accessToken)
        return abortCloudPreparation (g, signInNotice);

    if (auto* editor = getJobEditorView())
    {
        // The notice informs only: the upload goes on whether or not there is one.
        const auto notice = recoveryStorageNotice (getAudioRecoveryState().audioRecovery, (juce::int64) audio.getSize());
        if (notice.isNotEmpty())
            editor->setRecoveryNotice (notice);
        else if (editor->recoveryNotice().startsWith (recoveryNoticePrefix))
            editor->setRecoveryNotice ({});
    }

    // The watchdog covers the preparation alone. Once it stops, cancelCloudPreparation returns
    // false and a cancel has to go through requestCloudJobCancel.
    if (preparationWatchdog != nullptr)
        preparationWatchdog->stopTimer();

    // The new thread takes the next generation, so every late step of this start is stale.
    auto thread = std::make_unique<UploadThread> (getJobWorkerHost(), request.clipFileName, audio, request.settings);
    jobThread = std::move (thread);
    // The request's generation is already out of date here, so the abort has to use the current
    // one or it would be ignored.
    if (! startCloudThread (*jobThread))
        abortCloudPreparation (cloudJob.jobGeneration.load(), startFailedNotice);
    cloudJob.clipStatusChanged.store (true);
}

bool AudioPluginAudioProcessor::cancelCloudPreparation()
{
    // A running watchdog is the sign that a preparation is under way; false tells the caller that
    // there was none to cancel.
    if (preparationWatchdog == nullptr || ! preparationWatchdog->isTimerRunning())
        return false;
    abortCloudPreparation (cloudJob.jobGeneration.load(), {});
    return true;
}

void AudioPluginAudioProcessor::requestCloudJobCancel()
{
    // The flag is set before the thread is woken, so that it finds the cancel when it looks.
    cloudJob.cancelPending.store (true);
    if (jobThread != nullptr)
    {
        // The service may hold the poll for long: the cancel goes out now.
        jobThread->interruptLongPoll();
        jobThread->notify();
    }
}

void AudioPluginAudioProcessor::abortCloudPreparation (juce::uint64 generation, const juce::String& notice)
{
    // Of several aborts for one start, only the first gets through. With generation 7 it moves the
    // counter to 8; a later abort that still carries 7 finds 8 and returns, leaving the flags of
    // any newer start alone.
    auto expected = generation;
    if (! cloudJob.jobGeneration.compare_exchange_strong (expected, generation + 1))
        return;

    if (preparationWatchdog != nullptr)
        preparationWatchdog->stopTimer();
    stopCloudPreparation();
    cloudJob.cancelPending.store (false);
    cloudJob.running.store (false);
    cloudJob.stage.store (0);
    cloudJob.startTimeSeconds.store (0.0);
    setProcessingNotice (notice);
    cloudJob.clipStatusChanged.store (true);
}

void AudioPluginAudioProcessor::stopCloudPreparation()
{
    // This only asks the thread to stop and does not wait. Whatever it still posts is dropped,
    // since abortCloudPreparation has already moved the generation on.
    if (preparationThread != nullptr)
        preparationThread->signalThreadShouldExit();
}

void AudioPluginAudioProcessor::releaseCloudWorkers()
{
    // The timer goes first so that it cannot fire during the teardown. The preparation thread
    // follows, and raising the generation then makes the messages it has already posted stale
    // before the job thread is released.
    preparationWatchdog.reset();
    preparationThread.reset();
    ++cloudJob.jobGeneration;
    jobThread.reset();
}

bool AudioPluginAudioProcessor::startCloudThread (juce::Thread& thread)
{
    // A starter that has been set replaces the normal start, and its result decides whether the
    // callers treat the thread as running.
    return threadStarter != nullptr ? threadStarter (thread) : thread.startThread();
}

juce::Thread* AudioPluginAudioProcessor::getPreparationThread() const noexcept { return preparationThread.get(); }
juce::Thread* AudioPluginAudioProcessor::getJobThread() const noexcept { return jobThread.get(); }

//==============================================================================
void AudioPluginAudioProcessor::resumeSavedCloudJob()
{
    if (clipSynchronizer != nullptr)
    {
        // The clip's own processor follows the job; a clip processor's clip is gone.
        if (clipSynchronizer->hasDedicatedClipProcessor())
            return;
        if (secondary && (clipSynchronizer->getClipKey().isEmpty() || ! clipSynchronizer->isClipStillPresent()))
            return;
        if (isBoundToARA())
        {
            // The owner's saved job runs on the clip's own processor, which it mirrors;
            // without one waiting, no clip processor is made.
            if (auto* clip = isResumePending() ? clipSynchronizer->createClipProcessor (true) : nullptr)
            {
                clip->resumeSavedCloudJob();
                mirrorClipJob (*clip);
            }
            return;
        }
    }
    // The sign-in is read before jobLock is taken, so the two are not held together here.
    const auto [token, session, userName] = readSignIn();
    {
        const juce::ScopedLock job (jobLock);
        if (! savedJob.resumePending)
            return;
    }
    if (jobThread != nullptr && jobThread->isThreadRunning())
        return;
    if (token.isEmpty() || session != token)
        return;

    JobHandle handle;
    juce::var settings;
    {
        const juce::ScopedLock job (jobLock);
        // Each token gets one try. Without this, repeated calls would start the same job again
        // after every failure.
        if (lastResumeToken == token)
            return;
        // A job without a usable identity, or one that belongs to another clip, stops being
        // pending altogether, unlike the account mismatch below.
        if (! isResumableJobIdentity (savedJob.jobId, savedJob.requestKey) || cloudJobClipId != clipState.clipId())
        {
            savedJob.resumePending = false;
            return;
        }
        if (cloudJobAccount.isNotEmpty() && cloudJobAccount != userName)
        {
            // Pending stays and the token is not spent: the account's next sign-in resumes it.
            cloudJob.running.store (false);
            cloudJob.stage.store (0);
            setProcessingNotice (otherAccountNotice);
            return;
        }
        // Copied under the lock for the thread's own use. The settings are cloned because copies
        // of a var share the same object, which the thread would then read outside the lock.
        handle = { savedJob.jobId, savedJob.requestKey, savedJob.fingerprint };
        settings = cloneJsonValue (savedJob.settings);
        lastResumeToken = token;
    }

    cloudJob.running.store (true);
    auto thread = std::make_unique<UploadThread> (getJobWorkerHost(), std::move (handle), settings, token);
    jobThread = std::move (thread);
    if (! startCloudThread (*jobThread))
    {
        // A thread that never ran has not tried the job: the next tick may.
        {
            const juce::ScopedLock job (jobLock);
            lastResumeToken.clear();
        }
        cloudJob.running.store (false);
        cloudJob.stage.store (0);
        setProcessingNotice (startFailedNotice);
    }
}

void AudioPluginAudioProcessor::keepJobForNextSignIn (const juce::String& refusedToken)
{
    {
        const juce::ScopedLock job (jobLock);
        if (! isResumableJobIdentity (savedJob.jobId, savedJob.requestKey))
            return;
        // The refused token is recorded as already tried. If token A was refused, calls with A
        // return early, and the job resumes once the sign-in gives a different token.
        savedJob.resumePending = true;
        lastResumeToken = refusedToken;
    }
    startFollowUpTimer();
}

bool AudioPluginAudioProcessor::isResumableJobIdentity (const juce::String& jobId, const juce::String& requestKey)
{
    const auto keyLength = requestKey.length();
    // Either the job has a valid id, or it has none yet and a request key of 1 to 128 characters
    // stands in. An id that is present but invalid is not rescued by a key.
    return isValidJobId (jobId) || (jobId.isEmpty() && keyLength >= 1 && keyLength <= maxRequestKeyLength);
}

//==============================================================================
void AudioPluginAudioProcessor::checkInternetConnectionAndSetupBrowser (std::function<void()> onReachable,
                                                                        std::function<void (const juce::String&)> onUnreachable,
                                                                        bool)
{
    uint64_t generation = 0;
    ReachabilityProbe probe;
    {
        // The probe is copied so that it can be called without holding the mutex. The generation
        // records which state this check started from.
        std::lock_guard<std::mutex> lock (reachabilityMutex);
        ++reachability.pending;
        generation = reachability.generation;
        probe = reachabilityProbe;
    }

    juce::WeakReference<AudioPluginAudioProcessor> weak (this);
    // This may be called from any thread. It moves to the message thread and runs the callbacks
    // only if the processor still exists, which is what lets checkServiceBeforeUpload capture a
    // plain "this".
    std::function<void (bool)> deliver = [weak, generation, onReachable = std::move (onReachable),
                                          onUnreachable = std::move (onUnreachable)] (bool reachable)
    {
        juce::MessageManager::callAsync ([weak, generation, onReachable, onUnreachable, reachable]
        {
            if (auto* p = weak.get())
                p->deliverReachability (generation, reachable, onReachable, onUnreachable);
        });
    };

    if (probe != nullptr)
    {
        probe (deliver);
        return;
    }

    const juce::URL address (serviceAddresses().api);
    // The request captures no processor pointer, because the background task may outlast the
    // processor.
    std::function<void()> request = [address, deliver]
    {
        HttpRequest get;
        get.url = address;
        get.method = "GET";
        get.timeoutMs = probeConnectTimeoutMs;
        // Redirects are not followed and only 200 to 299 counts, so an answer of 302 means
        // unreachable. The body is not wanted, as the status is enough.
        get.maxRedirects = 0;
        get.wantsBody = [] (int) { return false; };
        const auto status = performHttpRequest (get).status;
        deliver (status >= 200 && status <= 299);
    };
    // A task that could not start is delivered as unreachable, so the caller still gets its answer
    // and the pending count comes down again.
    if (! launchBackgroundTask (request))
        deliver (false);
}

void AudioPluginAudioProcessor::deliverReachability (uint64_t generation, bool reachable,
                                                     const std::function<void()>& onReachable,
                                                     const std::function<void (const juce::String&)>& onUnreachable)
{
    {
        std::lock_guard<std::mutex> lock (reachabilityMutex);
        if (reachability.pending > 0)
            --reachability.pending;
        // A newer result (a check delivered meanwhile, or a report) keeps its state.
        if (reachability.generation == generation)
        {
            reachability.state = reachable ? 1 : 2;
            ++reachability.generation;
        }
    }
    const bool nowReachable = isServiceReachable();
    reachableCopy.store (nowReachable);

    if (auto* editor = getJobEditorView(); editor != nullptr && ! cloudJob.running.load())
        editor->setActionEnabled (nowReachable && takeFlags.recordData.load() == 0 && recordBufferLen.load() > 0
                                  && getVoice().isNotEmpty());

    // Both must hold: a check that succeeded while a newer result says unreachable goes to
    // onUnreachable.
    if (reachable && nowReachable)
    {
        if (onReachable != nullptr)
            onReachable();
    }
    else if (onUnreachable != nullptr)
    {
        onUnreachable (unavailableNotice);
    }
}

void AudioPluginAudioProcessor::setReachabilityProbe (ReachabilityProbe probe)
{
    // A check already started keeps the probe it copied; the new one applies from the next check
    // on.
    std::lock_guard<std::mutex> lock (reachabilityMutex);
    reachabilityProbe = std::move (probe);
}

AudioPluginAudioProcessor::ReachabilityProbe AudioPluginAudioProcessor::getReachabilityProbe() const
{
    std::lock_guard<std::mutex> lock (reachabilityMutex);
    return reachabilityProbe;
}

//==============================================================================
JobWorkerHost& AudioPluginAudioProcessor::getJobWorkerHost()
{
    if (jobHost == nullptr)
        jobHost = std::make_unique<JobHost> (*this);
    return *jobHost;
}

JobEditorView* AudioPluginAudioProcessor::getJobEditorView() const
{
    const juce::ScopedLock lock (processorLock);
    return jobEditorView;
}

void AudioPluginAudioProcessor::setJobEditorView (JobEditorView* view)
{
    const juce::ScopedLock lock (processorLock);
    jobEditorView = view;
}

void AudioPluginAudioProcessor::releaseJobEditorView (JobEditorView* view)
{
    const juce::ScopedLock lock (processorLock);
    // Cleared only if it is still the registered view, so an editor that closes late does not
    // remove its successor.
    if (jobEditorView == view)
        jobEditorView = nullptr;
}

//==============================================================================
juce::String AudioPluginAudioProcessor::JobHost::currentAccessToken() const
{
    // When the lock is refused the worker gets an empty token, and in the same way an empty
    // descriptor or buffer from the methods below.
    const WorkerLock lock (p.processorLock);
    return lock.isLocked() ? p.accessToken : juce::String();
}

juce::var AudioPluginAudioProcessor::JobHost::buildClipDescriptor()
{
    const WorkerLock lock (p.processorLock);
    return lock.isLocked() ? p.buildClipDescriptor() : juce::var();
}

juce::AudioBuffer<float> AudioPluginAudioProcessor::JobHost::unprocessedPlayRange()
{
    const WorkerLock lock (p.processorLock);
    if (! lock.isLocked())
        return {};
    const auto [start, end] = p.getClipPlayRange();
    // The range may reach past the recorded audio: 1000 to 5000 in a buffer of 4000 samples gives
    // 3000. The result is a copy, so the worker can use it after the lock is released.
    const auto length = std::min<int64_t> (end, p.recordBuffer.getNumSamples()) - start;
    if (length <= 0 || p.recordBuffer.getNumChannels() == 0)
        return {};
    juce::AudioBuffer<float> range (p.recordBuffer.getNumChannels(), (int) length);
    for (int c = 0; c < range.getNumChannels(); ++c)
        range.copyFrom (c, 0, p.recordBuffer, c, start, (int) length);
    return range;
}

void AudioPluginAudioProcessor::JobHost::storeProcessedAudio (const juce::AudioBuffer<float>& audio)
{
    juce::AudioBuffer<float> copy;
    // The processor takes ownership of what it is given, so it gets a copy and the worker's buffer
    // stays intact.
    copy.makeCopyOf (audio);
    p.setProcessedAudio (std::move (copy));
}

void AudioPluginAudioProcessor::JobHost::setProcessedFilePath (const juce::String& path)
{
    const juce::ScopedLock text (p.takeTextLock);
    p.processedRecordingFilePath = path;
}

juce::File AudioPluginAudioProcessor::JobHost::clipSourceFile() const
{
    const auto path = p.getUserRecordingFilePath();
    // A JUCE File expects an absolute path, so an empty or relative one becomes an empty File
    // instead.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace qorm
