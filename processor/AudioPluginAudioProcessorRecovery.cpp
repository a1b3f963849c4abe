// Processed-file recovery: the local result record of a finished job, when a missing
// processed file is fetched again and how its answer is taken; the finished jobs tied
// to the clip; and the reports that tell the service what became of a result.
#include "processor/AudioPluginAudioProcessor.h"

#include "ara/LocalResultRecord.h"
#include "cloud/UploadThread.h"
#include "core/ClipRecordValues.h"
#include "core/JobId.h"
#include "core/JsonValues.h"
#include "processor/DocumentsFolder.h"
#include "processor/JobResultReports.h"
#include "processor/SharedAudioBuffers.h"

namespace qorm
{
namespace
{
// Shown by runProcessedFileRecovery while the service cannot be reached. The recovery stays armed
// behind it, so a later tick can still fetch the file.
constexpr const char* connectNotice = "Connect to recover the processed file. Your clip and settings are saved locally.";
constexpr const char* notRecoveredNotice = "The processed file could not be recovered. Your clip and settings are unchanged.";
// Kept as a juce::String because cancelProcessedFileRecovery compares the notice on display with
// it. The explicit UTF-8 pointer is needed for the ellipsis, since juce::String takes a plain char
// pointer as ASCII.
const juce::String recoveringNotice (juce::CharPointer_UTF8 ("Recovering saved processed audio\xe2\x80\xa6"));

// One second between ticks. A tick that finds nothing to do returns after a few flag checks.
constexpr int followUpIntervalMs = 1000;

// True for a folder too: whatever occupies the path means that the result is not missing. The
// absolute-path test comes first because juce::File must not be built from a relative path.
bool pathExists (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && juce::File (path).exists();
}

// Stricter than pathExists: a folder of that name does not count, because callers want a file that
// can be read as audio.
bool namesExistingFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

// Record fields are compared as text throughout, so an id or revision matches whatever JSON type
// it was stored in.
juce::String textOf (const juce::var& object, const juce::Identifier& key)
{
    return readAsText (memberValue (object, key));
}
} // namespace

//==============================================================================
void AudioPluginAudioProcessor::matchRecoveredJob (const juce::String& jobId)
{
    // Rebuilds the local result record from the clip's stored job list when the state brought
    // none. A malformed id or an empty result path leaves the present record untouched.
    const auto resultPath = getProcessedRecordingFilePath();
    if (! isValidJobId (jobId) || resultPath.isEmpty())
        return;

    // attachResultToClip, activateProcessedFileRecovery and setStateInformation call this with
    // jobLock already held. That works because juce::CriticalSection is re-entrant.
    const juce::ScopedLock job (jobLock);
    const auto clipId = clipState.clipId();
    // A record that already names this clip and this file wins, whatever job it names.
    // attachResultToClip therefore compares the job ids itself before it calls here.
    if (textOf (processedFileRecovery, "clipId") == clipId && textOf (processedFileRecovery, "resultPath") == resultPath)
        return;

    // Stays void unless a succeeded job with this id is in the list. The object test below then
    // ends the method without changing the record.
    juce::var finished;
    const auto stored = clipState.toJsonWithLocalHistory();
    if (const auto* jobs = memberValue (stored, "jobs").getArray())
        for (const auto& entry : *jobs)
            if (textOf (entry, "id") == jobId && textOf (entry, "state") == "succeeded")
            {
                finished = entry;
                break;
            }
    // The job must have been sent for this very clip. The context it carried is also the source of
    // the two revisions stored below.
    const auto context = memberValue (finished, "client_context");
    if (! isJsonObject (finished) || textOf (context, "clip_id") != clipId)
        return;

    auto* record = new juce::DynamicObject();
    // The var takes a reference to the new object at once, so the raw pointer stays valid while
    // the fields are filled in.
    juce::var recordValue (record);
    record->setProperty ("jobId", jobId);
    record->setProperty ("clipId", clipId);
    // The job's own account is preferred over the present sign-in. runProcessedFileRecovery later
    // refuses to fetch unless this name equals the signed-in user.
    record->setProperty ("account", cloudJobAccount.isNotEmpty() ? cloudJobAccount : getSessionUserName());
    record->setProperty ("sourcePath", getUserRecordingFilePath());
    record->setProperty ("resultPath", resultPath);
    record->setProperty ("sourceRevision", textOf (context, "source_revision"));
    record->setProperty ("settingsRevision", textOf (context, "settings_revision"));
    record->setProperty ("renderOutputChannels", getTotalNumOutputChannels());
    const auto length = recordBufferLen.load();
    const auto rate = currentSampleRate.load();
    // An ARA clip also needs the stretch of source it was rendered from. With 441000 samples at
    // 44100 Hz the duration is 10 seconds; an unknown start, an empty take or a zero rate leaves
    // the three fields out.
    if (isAraContext() && clipAraSourceStart() >= 0.0 && length != 0 && rate > 0.0)
    {
        record->setProperty ("jobClipId", clipId);
        record->setProperty ("araRenderStart", clipAraSourceStart());
        record->setProperty ("araRenderDuration", (double) length / rate);
    }
    // Goes through the same normalisation as a record read from a saved state, so later readers
    // meet one form.
    processedFileRecovery = normalizeLocalResultRecord (recordValue);
}

void AudioPluginAudioProcessor::attachResultToClip (const juce::String& jobId)
{
    // Ties the file in use to a finished job, and does so only while its audio is loaded and the
    // file is on disk. A missing file is the business of runProcessedFileRecovery.
    const auto resultPath = getProcessedRecordingFilePath();
    if (jobId.isEmpty() || ! hasProcessedAudio.load() || ! namesExistingFile (resultPath))
        return;

    {
        const juce::ScopedLock job (jobLock);
        if (textOf (processedFileRecovery, "resultPath") == resultPath && textOf (processedFileRecovery, "jobId") != jobId)
            return;   // the file is another job's
        // Adds the record if there is none for this clip and file; otherwise the existing one,
        // which names the same job, stays.
        matchRecoveredJob (jobId);
    }
    clipState.adoptJobResult (jobId, buildClipDescriptor());
}

juce::var AudioPluginAudioProcessor::getClipDescriptor (const juce::String& jobId) const
{
    // Resolves against a freshly built descriptor of the clip and changes nothing, unlike
    // attachResultToClip, which adopts the result.
    return clipState.resolveJobResult (jobId, buildClipDescriptor());
}

void AudioPluginAudioProcessor::syncActiveClipResult()
{
    // Only an armed or running capture holds it off: a standalone take's start syncs
    // before it clears its record request.
    if (takeFlags.recordData.load() != 0 || takeFlags.captureArmed.load() != 0 || cloudJob.running.load()
        || recordBufferLen.load() <= 0 || ! namesExistingFile (getUserRecordingFilePath()))
        return;

    // The clip is remembered before the job list is read, so it is on record even when no job
    // matches or the list is absent.
    clipState.rememberLocalClip (buildClipDescriptor());

    // Works on a snapshot, so attachResultToClip may change the clip state inside the loop without
    // disturbing the array being walked.
    const auto clip = clipState.toJson();
    const auto clipId = clipState.clipId();
    const auto* jobs = memberValue (clip, "jobs").getArray();
    if (jobs == nullptr)
        return;

    for (const auto& entry : *jobs)
    {
        // A preview covers no finished result of the clip, so it is passed over like unfinished
        // jobs and those of other clips. A job without a "preview" entry reads as false.
        if (textOf (entry, "clipId") != clipId || textOf (entry, "state") != "succeeded" || static_cast<bool> (entry["preview"]))
            continue;

        const auto settings = memberValue (entry, "settings");
        const auto tuning = SourceTuningSettings::fromJson (settings);
        const auto timing = detail::numberFromText (memberValue (settings, "timing"));
        // The transposition may be stored as "transpose" or as "key". The first one present
        // counts, and 0 stands in when neither is there.
        const auto transpose = detail::numberFromText (detail::memberOr (settings, "transpose", detail::memberOr (settings, "key", 0)));
        // "nativeVoice" takes precedence over "voice" in the comparison with the last result.
        const auto voice = readAsText (detail::memberOr (settings, "nativeVoice", memberValue (settings, "voice")));
        // The first job whose voice, transposition, timing and tuning equal the last result's
        // decides, and the search ends there even if attachResultToClip then declines it.
        if (clipState.matchesLastResult (voice, transpose, timing, tuning))
        {
            attachResultToClip (textOf (entry, "id"));
            return;
        }
    }
}

//==============================================================================
void AudioPluginAudioProcessor::activateProcessedFileRecovery (const juce::var& clip)
{
    // Set under the locks and used after them, because runProcessedFileRecovery must be entered
    // without locks: its ARA path reads host audio.
    bool active = false;
    {
        const juce::ScopedLock audio (processorLock);
        const juce::ScopedLock job (jobLock);
        // Raising the generation disowns a fetch still under way: acceptRecoveredProcessedFile and
        // isRecoveryRequestCurrent compare it with the number stored in their request.
        ++recoveryGeneration;
        // Not waited for: its answer carries the old generation and is dropped.
        if (recoveryThread != nullptr)
            recoveryThread->signalThreadShouldExit();
        // Cleared here because the old answer, once disowned, will not clear it. Left set, it
        // would make runProcessedFileRecovery return at once.
        recoveryInProgress = false;

        // The clip's own record comes first; the job list is consulted when that record does not
        // normalise to an object.
        processedFileRecovery = normalizeLocalResultRecord (memberValue (clip, "resultRecovery"));
        if (! isJsonObject (processedFileRecovery))
            matchRecoveredJob (textOf (clip, "jobId"));

        const auto resultPath = getProcessedRecordingFilePath();
        // Armed only if there is a record, a path is set, nothing lies at that path and no
        // processed audio is in memory. A result that is still loaded needs no fetch.
        recoveryActive = isJsonObject (processedFileRecovery) && resultPath.isNotEmpty() && ! pathExists (resultPath)
                         && ! hasProcessedAudio.load();
        active = recoveryActive;
    }
    if (active)
    {
        // The timer starts before the first attempt, so an attempt put off by a missing sign-in or
        // an unreachable service is repeated about a second later.
        startFollowUpTimer();
        runProcessedFileRecovery();
    }
}

void AudioPluginAudioProcessor::runProcessedFileRecovery()
{
    // Entered from the timer, from activation and from a change of the recovery choice. A
    // condition that may pass, such as a running job, returns with recoveryActive still set; one
    // that makes the fetch pointless or impossible clears it.
    ProcessedResultRecoveryRequest request;
    std::unique_ptr<UploadThread> previous;   // ends after the locks are left
    {
        const juce::ScopedLock audio (processorLock);
        const juce::ScopedLock job (jobLock);
        // Makes repeated ticks harmless: an unarmed recovery, or one with a request already out,
        // ends here.
        if (! recoveryActive || recoveryInProgress)
            return;

        // The record must still describe the clip and path in use, and the result must still be
        // missing. Anything else disarms the recovery, since waiting would not change it.
        const auto record = normalizeLocalResultRecord (processedFileRecovery);
        const auto resultPath = getProcessedRecordingFilePath();
        if (! isJsonObject (record) || textOf (record, "clipId") != clipState.clipId()
            || textOf (record, "resultPath") != resultPath || pathExists (resultPath)
            || hasProcessedAudio.load() || processedBuffer.getNumSamples() > 0)
        {
            recoveryActive = false;
            return;
        }

        // Unequal tokens mean that a sign-in is not complete. This, another account, a cloud job,
        // a capture or a switched-off choice only postpones the fetch.
        const auto signIn = readSignIn();
        if (signIn.accessToken.isEmpty() || signIn.accessToken != signIn.sessionToken
            || textOf (record, "account") != signIn.userName || cloudJob.running.load() || savedJob.resumePending
            || isRecordingActive() || ! isAudioRecoveryEnabledFor (signIn.accessToken))
            return;

        if (! isServiceReachable())
        {
            setProcessingNotice (connectNotice);
            return;
        }

        // Checked against the buffer because the length is a separate atomic. Once it has passed,
        // the narrowing to int below loses nothing.
        const auto length = recordBufferLen.load();
        if (length < 0 || length > recordBuffer.getNumSamples())
            return;

        // Without a documents folder there is nowhere to keep the file: nothing is fetched.
        const auto documents = documentsFolder();
        if (documents == juce::File())
        {
            recoveryActive = false;
            setProcessingNotice (notRecoveredNotice);
            return;
        }

        // The request owns copies of what the worker needs, including the take itself. The copy is
        // compared with recordBuffer later, to prove that the answer still belongs to the same
        // audio.
        request.savedResult = record;
        request.accessToken = signIn.accessToken;
        request.clipAudio.setSize (recordBuffer.getNumChannels(), (int) length);
        for (int c = 0; c < recordBuffer.getNumChannels(); ++c)
            request.clipAudio.copyFrom (c, 0, recordBuffer, c, 0, (int) length);
        request.clipLength = (int) length;
        request.outputChannels = getTotalNumOutputChannels();
        request.sampleRate = currentSampleRate.load();
        request.araContext = isBoundToARA();
        request.folder = documents.getChildFile ("Processed").getFullPathName();
        // Three generations are noted, for the job, the take and the recovery. A change in any one
        // makes isRecoveryRequestCurrent reject the request.
        request.jobGeneration = cloudJob.jobGeneration.load();
        request.takeGeneration = takeGeneration.load();
        request.recoveryGeneration = recoveryGeneration;
        // Set before the locks are left, so a tick that comes during the ARA work below does not
        // begin a second attempt.
        recoveryInProgress = true;

        // Nothing has changed since the checks above: the message thread held both locks.
        if (! request.araContext)
        {
            previous = startRecoveryThread (std::move (request));
            return;
        }
    }

    // ARA clips are recovered by the clip synchroniser, which reads host audio: no lock held.
    juce::String message;
    // A failure with a message is final and disarms the recovery. One without a message leaves
    // recoveryActive set, and the next tick tries again.
    const bool attached = attachSavedResultToAraClip (request, message);
    // Declared after "previous", so these locks are released before the replaced thread object is
    // destroyed.
    const juce::ScopedLock audio (processorLock);
    const juce::ScopedLock job (jobLock);
    // Another call took over while the locks were open. recoveryInProgress then belongs to that
    // newer generation and must not be cleared here.
    if (recoveryGeneration != request.recoveryGeneration)
        return;
    // Cleared for the branches that end here; startRecoveryThread sets it again if the fetch goes
    // ahead.
    recoveryInProgress = false;
    if (! attached)
    {
        if (message.isNotEmpty())
        {
            recoveryActive = false;
            setProcessingNotice (message);
        }
        return;
    }
    // The host audio was read without the locks: the clip must still be the request's.
    if (recoveryActive && isRecoveryRequestCurrent (request)
        && audioBufferPrefixEquals (recordBuffer, recordBufferLen.load(), request.clipAudio, request.clipLength))
        previous = startRecoveryThread (std::move (request));
}

// Both callers hold processorLock and jobLock. The replaced thread is handed back instead of being
// destroyed here, so the caller can let it end after the locks are released.
std::unique_ptr<UploadThread> AudioPluginAudioProcessor::startRecoveryThread (ProcessedResultRecoveryRequest request)
{
    processedFileRecovery = cloneJsonValue (request.savedResult);
    // Disarmed while the worker runs, so the answer decides what follows: an offline answer arms
    // it again, another failure does not.
    recoveryActive = false;
    recoveryInProgress = true;
    setProcessingNotice (recoveringNotice);
    // Moved out first, because assigning the new thread over the old one would destroy it right
    // here, under the locks.
    auto previous = std::move (recoveryThread);
    recoveryThread = std::make_unique<UploadThread> (getJobWorkerHost(), std::move (request));
    // A starter that has been set replaces the normal start and reports success in the same way.
    const bool started = threadStarter != nullptr ? threadStarter (*recoveryThread)
                                                  : recoveryThread->startThread (juce::Thread::Priority::background);
    if (! started)
    {
        // Nothing was asked of the service: the next tick tries again.
        recoveryInProgress = false;
        recoveryActive = true;
        setProcessingNotice ({});
    }
    return previous;
}

void AudioPluginAudioProcessor::acceptRecoveredProcessedFile (const ProcessedResultRecoveryRequest& request,
                                                              const std::shared_ptr<RecoveredProcessedFile>& result,
                                                              const juce::String& message)
{
    {
        // The generation is tested first, so an outdated answer changes neither the flags nor the
        // notice of a newer attempt.
        const juce::ScopedLock job (jobLock);
        if (request.recoveryGeneration != recoveryGeneration)
            return;
        recoveryInProgress = false;
    }
    // Without a result there is nothing to install or to say; recoveryActive is left as it stands.
    if (result == nullptr)
        return;

    const auto jobId = textOf (request.savedResult, "jobId");
    // A result without audio is a failure answer, whose offline flag and message are dealt with
    // further down.
    const bool hasAudio = result->audio.getNumChannels() > 0 && result->audio.getNumSamples() > 0;
    // To be called with both locks held, as both uses do: it reads the take buffer and the
    // recovery fields.
    auto fitsClip = [this, &request]
    {
        return isRecoveryRequestCurrent (request)
               && audioBufferPrefixEquals (recordBuffer, recordBufferLen.load(), request.clipAudio, request.clipLength);
    };

    // The ARA path checks under the locks but applies the result without them. The second branch
    // below keeps them from the check until the swap is complete.
    if (request.araContext && hasAudio)
    {
        {
            const juce::ScopedLock audio (processorLock);
            const juce::ScopedLock job (jobLock);
            if (! fitsClip())
                return;
        }
        if (applyRecoveredResultToAraClip (request, *result))
        {
            // Marked as kept only if the processor or the clip's descriptor really names the file
            // now; a successful call alone is not taken as proof.
            if (getProcessedRecordingFilePath() == result->file || textOf (getClipDescriptor (jobId), "resultPath") == result->file)
                result->kept = true;
            confirmResultDelivery (jobId);
            setProcessingNotice ({});
            return;
        }
        // The locks were open during the attempt, so the failure is shown only if no newer
        // recovery has begun.
        const juce::ScopedLock job (jobLock);
        if (request.recoveryGeneration == recoveryGeneration)
            setProcessingNotice (notRecoveredNotice);
        return;
    }

    {
        const juce::ScopedLock audio (processorLock);
        const juce::ScopedLock job (jobLock);
        if (! fitsClip())
            return;

        if (! hasAudio)
        {
            // An unreachable service arms the recovery again and ensures that the timer runs. For
            // any other failure the message is shown and no new attempt is scheduled.
            if (result->offline)
            {
                setServiceReachable (false);
                recoveryActive = true;
                startFollowUpTimer();
            }
            setProcessingNotice (message);
            return;
        }

        // The answer was decoded and fitted on the recovery thread; only the swap is left.
        const auto samples = result->audio.getNumSamples();
        // The sample count was read just before, since the move leaves the result's buffer
        // unusable for it.
        setProcessedAudio (std::move (result->audio));
        {
            // Taken inside the other two locks and just for the path, the same nesting as in
            // getStateInformation.
            const juce::ScopedLock text (takeTextLock);
            processedRecordingFilePath = result->file;
        }
        cloudJob.processedResultPresent.store (true);
        cloudJob.processedResultChanged.store (true);
        ++cloudJob.processedAudioVersion;
        // Without a recorded take the result supplies the duration: 88200 samples at 44100 Hz give
        // 2 seconds.
        if (recordBufferLen.load() == 0)
            recordedSeconds.store ((double) samples / currentSampleRate.load());
        result->kept = true;

        // The record must follow the file to its new place. If it kept the old path,
        // runProcessedFileRecovery would find it different from the current one and give up the
        // next time the file is missing.
        auto record = cloneJsonValue (request.savedResult);
        detail::setMember (record, "resultPath", result->file);
        processedFileRecovery = normalizeLocalResultRecord (record);
        // Passes the old path along with the new one, so the clip state can tell which result of
        // the job has moved.
        clipState.setResultPath (jobId, textOf (request.savedResult, "resultPath"), result->file);
    }
    // The report and the editor refresh run after both locks are released.
    confirmResultDelivery (jobId);
    setProcessingNotice ({});
    if (auto* editor = getJobEditorView())
        editor->refreshVisualizer (true);
}

// Both locks are expected to be held. It compares what the request noted with the present state:
// generations, sign-in, clip, job, paths and sample rate. The result must also still be missing,
// with no job or capture active.
bool AudioPluginAudioProcessor::isRecoveryRequestCurrent (const ProcessedResultRecoveryRequest& request) const
{
    const auto& record = request.savedResult;
    const auto signIn = readSignIn();
    const auto resultPath = getProcessedRecordingFilePath();
    return request.recoveryGeneration == recoveryGeneration && request.jobGeneration == cloudJob.jobGeneration.load()
           && request.takeGeneration == takeGeneration.load()
           && request.accessToken == signIn.accessToken && signIn.accessToken == signIn.sessionToken
           && textOf (record, "account") == signIn.userName && isAudioRecoveryEnabledFor (signIn.accessToken)
           && textOf (record, "clipId") == clipState.clipId()
           && textOf (processedFileRecovery, "jobId") == textOf (record, "jobId")
           && textOf (record, "sourcePath") == getUserRecordingFilePath() && textOf (record, "resultPath") == resultPath
           && ! pathExists (resultPath) && request.sampleRate == currentSampleRate.load()
           && ! hasProcessedAudio.load() && processedBuffer.getNumSamples() == 0
           && ! cloudJob.running.load() && ! isRecordingActive();
}

// The choice belongs to the token it was received for, so after a change of account it counts as
// off. Only a real boolean is accepted; the text "true" or the number 1 is not.
bool AudioPluginAudioProcessor::isAudioRecoveryEnabledFor (const juce::String& token) const
{
    const auto& enabled = memberValue (audioRecovery.audioRecovery, "enabled");
    return token.isNotEmpty() && audioRecovery.audioRecoveryOwner == token && enabled.isBool() && static_cast<bool> (enabled);
}

AudioRecoveryState AudioPluginAudioProcessor::getAudioRecoveryState() const
{
    const juce::ScopedLock job (jobLock);
    auto copy = audioRecovery;
    // Copying a var shares its object, so the JSON is cloned before the lock is left. The caller
    // can then read it while the original changes.
    copy.audioRecovery = cloneJsonValue (audioRecovery.audioRecovery);
    return copy;
}

// The callback runs with jobLock held. It must not take processorLock, which comes before jobLock
// wherever both are taken.
void AudioPluginAudioProcessor::updateAudioRecoveryState (const std::function<void (AudioRecoveryState&)>& change)
{
    const juce::ScopedLock job (jobLock);
    change (audioRecovery);
}

void AudioPluginAudioProcessor::setAudioRecoveryStatus (const juce::var& status, const juce::String& ownerToken)
{
    // Cloned before the lock is taken, so later edits by the caller do not reach the stored
    // status.
    const auto copy = cloneJsonValue (status);
    updateAudioRecoveryState ([&] (AudioRecoveryState& state)
    {
        // The state is bound to its owner before the status is stored, because
        // isAudioRecoveryEnabledFor checks the two together.
        state.rebind (ownerToken);
        state.audioRecovery = copy;
    });
    // Called after jobLock has been left, since it may go on to take processorLock.
    followAudioRecoveryChoice();
}

void AudioPluginAudioProcessor::followAudioRecoveryChoice()
{
    bool enabled = false;
    {
        const juce::ScopedLock job (jobLock);
        const auto& choice = memberValue (audioRecovery.audioRecovery, "enabled");
        enabled = choice.isBool() && static_cast<bool> (choice);
        // Turning the choice on also revives a recovery that was given up earlier.
        // runProcessedFileRecovery repeats the full checks and disarms it again if the record does
        // not fit.
        if (enabled && isJsonObject (processedFileRecovery) && ! namesExistingFile (getProcessedRecordingFilePath()))
            recoveryActive = true;
    }
    if (enabled)
        runProcessedFileRecovery();
    else
        cancelProcessedFileRecovery();
}

void AudioPluginAudioProcessor::cancelProcessedFileRecovery()
{
    const juce::ScopedLock audio (processorLock);
    const juce::ScopedLock job (jobLock);
    // With no request out there is nothing to cancel, and an armed recovery stays armed;
    // isAudioRecoveryEnabledFor holds it back while the choice is off.
    if (! recoveryInProgress)
        return;
    // Not waited for: its answer carries the old generation and is dropped.
    ++recoveryGeneration;
    recoveryInProgress = false;
    if (recoveryThread != nullptr)
        recoveryThread->signalThreadShouldExit();
    // Clears the notice only if it is the one startRecoveryThread set, so a message from other
    // work stays visible.
    if (getProcessingNotice() == recoveringNotice)
        setProcessingNotice ({});
}

// Also true before and after the recording proper: while a capture is armed or pending, and while
// a stopped or ended take has not been collected yet.
bool AudioPluginAudioProcessor::isRecordingActive() const noexcept
{
    const auto& f = takeFlags;
    return f.recordData.load() != 0 || f.captureArmed.load() != 0 || f.capturePending.load() != 0
           || f.captureStarted.load() != 0 || f.captureStopped.load() != 0 || f.standaloneTakeEnded.load() != 0;
}

void AudioPluginAudioProcessor::startFollowUpTimer()
{
    // The callback is created once and a further call merely restarts the interval. The saved job
    // goes first, because runProcessedFileRecovery holds back while that job is pending or
    // running. stopPreviousStateWork destroys the timer.
    if (followUpTimer == nullptr)
        followUpTimer = std::make_unique<juce::TimedCallback> ([this]
        {
            resumeSavedCloudJob();
            runProcessedFileRecovery();
        });
    followUpTimer->startTimer (followUpIntervalMs);
}

// Takes the lock because the flag is a plain member written under jobLock.
bool AudioPluginAudioProcessor::isRecoveryInProgress() const
{
    const juce::ScopedLock job (jobLock);
    return recoveryInProgress;
}

juce::Thread* AudioPluginAudioProcessor::getRecoveryThread() const noexcept { return recoveryThread.get(); }

//==============================================================================
void AudioPluginAudioProcessor::confirmResultDelivery (const juce::String& jobId)
{
    // Sent only under a completed sign-in, where both tokens agree, and for a well-formed job id.
    const auto signIn = readSignIn();
    if (signIn.accessToken.isEmpty() || signIn.accessToken != signIn.sessionToken || ! isValidJobId (jobId))
        return;
    reports().resultReceived (signIn.accessToken, jobId);
}

void AudioPluginAudioProcessor::reportOutputHandoff (const juce::String& jobId, const juce::String& method)
{
    // The result left the program under this token, whether or not a sign-in is half done.
    const auto signIn = readSignIn();
    // Uses its own id test, isHandoffJobId, and not the isValidJobId of the other two reports.
    if (signIn.accessToken.isEmpty() || ! isHandoffJobId (jobId) || ! isServiceReachable())
        return;
    reports().outputHandoff (signIn.accessToken, jobId, outputHandoffBody (isStandaloneWrapper(), method));
}

void AudioPluginAudioProcessor::reportCloudTransfer (const juce::String& jobId, const juce::String& action, bool automatic)
{
    const auto signIn = readSignIn();
    // Three actions are accepted; any other text is dropped silently, as is a report made while
    // the service is unreachable.
    if (signIn.accessToken.isEmpty() || signIn.accessToken != signIn.sessionToken || ! isValidJobId (jobId)
        || ! isServiceReachable() || (action != "download" && action != "download_failed" && action != "drag_started"))
        return;
    reports().cloudTransfer (signIn.accessToken, jobId, action, automatic, isStandaloneWrapper());
}

JobResultReports& AudioPluginAudioProcessor::reports() { return *sharedReports(); }

// Created on first use. Shared ownership lets a holder of the pointer keep the reports object
// beyond the processor's own reference.
std::shared_ptr<JobResultReports> AudioPluginAudioProcessor::sharedReports()
{
    if (resultReports == nullptr)
        resultReports = std::make_shared<JobResultReports>();
    return resultReports;
}
} // namespace qorm
