/*
 * Takes a cloud job from its request to audio the processor can play, on a background thread.
 * run() leaves recovery to its own path; otherwise it gets the final reply and passes it to
 * finishJob, which reports a failure, writes the audio to a separate file when the processor is
 * gone, or decodes, fits and hands it over. Work on the editor travels through postToProcessor,
 * which drops it once another job generation has begun. The hand-over releases the audio lock
 * before it takes the job lock, and gives up the saved job's identity only after the result's file
 * exists.
 */
#include "cloud/UploadThread.h"

#include "cloud/JobAudioBodies.h"
#include "cloud/JobErrorMessages.h"
#include "cloud/JobSubmission.h"
#include "cloud/JobTransport.h"
#include "cloud/WorkerLock.h"
#include "core/AudioFormats.h"
#include "core/JsonValues.h"
#include "core/WorkspaceClipState.h"
#include "platform/AppFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

namespace qorm
{
namespace
{
constexpr const char* noConnectionMessage = "Could not connect to QORM. Check your connection and try again.";
constexpr const char* processingFallback = "Unable to process this audio. Please try again.";
// The audio plays from memory and the job stays saved, so a reopened session fetches it again.
constexpr const char* resultNotSavedNotice = "The processed audio could not be saved to disk. Free some space, then save and reopen to fetch it again.";

// fetch_add returns the value before the addition, so 1 is added again: a counter at 7 becomes 8
// and 8 is returned. Updates still queued by a worker of generation 7 then fail the comparison in
// postToProcessor.
juce::uint64 takeNewGeneration (JobWorkerHost& host)
{
    return host.cloudJobFlags().jobGeneration.fetch_add (1) + 1;
}

// A token inside the settings text is taken out: it travels only in the requests
// that need it and never reaches the clip state with the settings.
juce::String takeAccessToken (juce::String& settingsJson)
{
    auto settings = parseJsonDocument (settingsJson);
    auto* object = settings.getDynamicObject();
    if (object == nullptr || ! object->hasProperty ("access_token"))
        return {};
    const auto token = object->getProperty ("access_token").toString();
    object->removeProperty ("access_token");
    settingsJson = juce::JSON::toString (settings);
    return token;
}

bool isAudioReply (const JobHttpReply& reply)
{
    // contains() lets the type through with parameters after it, such as a charset. A 200 reply of
    // another type, such as a JSON error, counts as a failure in finishJob.
    return reply.status == 200 && reply.header ("Content-Type").contains ("application/octet-stream");
}

juce::String failureMessage (const JobHttpReply& reply)
{
    if (reply.status == 0)
        return noConnectionMessage;
    return jobErrorMessage (parseJsonDocument (reply.bodyText()), processingFallback);
}

void showIdleEditor (JobWorkerHost& host)
{
    if (auto* editor = host.jobEditor())
    {
        editor->setActionCaption ("Process");
        editor->setActionEnabled (true);
        editor->setVoiceLibraryEnabled (true);
        editor->enableAfterJobControl();
        editor->setProcessingControlsEnabled (true);
        editor->setProcessingFlag (false);
        editor->refreshVisualizer (true);
    }
}
} // namespace

JobActionButtonState actionButtonForStage (int stage)
{
    // Stages 1, 2, 4, 5, 6 and 8 offer the cancel. Stage 3, which finishJob sets while it decodes
    // the reply, and values outside 1 to 8 show a disabled button, so 0 or 9 gives
    // "Processing...".
    if (stage == 7)
        return { "Cancelling...", false };
    if (stage == 3 || stage < 1 || stage > 8)
        return { "Processing...", false };
    return { "Cancel job", true };
}

juce::File orphanedResultFile (const juce::Time& now)
{
    return platform::qormDocumentsFolder().getChildFile ("Processed")
        .getChildFile ("Qorm_Processed_Recovered_" + now.formatted ("%Y-%m-%d_%H-%M-%S") + ".wav");
}

//==============================================================================
UploadThread::UploadThread (JobWorkerHost& host, const juce::String& fileName, juce::MemoryBlock audio,
                            const juce::String& settings)
    : juce::Thread ("UploadThread"),
      owner (&host),
      processorAlive (host.liveness()),
      processor (&host),
      clipFileName (fileName),
      clipAudio (std::move (audio)),
      settingsJson (settings)
{
    accessToken = takeAccessToken (settingsJson);
    jobGeneration = takeNewGeneration (host);
}

UploadThread::UploadThread (JobWorkerHost& host, JobHandle saved, const juce::var& settings, const juce::String& token)
    : juce::Thread ("Restore processing job"),
      owner (&host),
      processorAlive (host.liveness()),
      processor (&host),
      settingsJson (juce::JSON::toString (settings)),
      resumeMode (true),
      savedJob (std::move (saved)),
      accessToken (token)
{
    // Called only to strip a token from the settings text; the returned one is dropped, because
    // requests use the token passed in.
    takeAccessToken (settingsJson);
    jobGeneration = takeNewGeneration (host);
}

// Loads the generation without raising it, so a recovery does not make the updates of another
// worker stale, while the next job to start does make this one's stale.
UploadThread::UploadThread (JobWorkerHost& host, ProcessedResultRecoveryRequest request,
                            std::shared_ptr<RecoveryClock> clock)
    : juce::Thread ("Recover processed file"),
      owner (&host),
      processorAlive (host.liveness()),
      processor (&host),
      resumeMode (true),
      recoveryMode (true),
      recoveryRequest (std::move (request)),
      recoveryClock (clock != nullptr ? std::move (clock) : makeSteadyRecoveryClock()),
      jobGeneration (host.cloudJobFlags().jobGeneration.load())
{
    // The record is the worker's own from here: no JSON object is shared with the caller.
    recoveryRequest.savedResult = cloneJsonValue (recoveryRequest.savedResult);
}

UploadThread::~UploadThread()
{
    // The exit flag goes up before the request is cancelled, so no request started
    // after this point can escape the cancel.
    signalThreadShouldExit();
    // Wakes a retry pause in wait(), which would otherwise last its full time. The wait below has
    // no limit, because run() uses members that go away with this object.
    notify();
    activeRequest.cancel();
    waitForThreadToExit (-1);
}

void UploadThread::postToProcessor (std::function<void (JobWorkerHost&)> update)
{
    // The queued call holds copies of the weak reference and the generation, not this thread, so
    // it can still run after the thread is deleted. The generation is compared when the call runs,
    // not when it is posted.
    juce::MessageManager::callAsync ([weak = processor, generation = jobGeneration, update = std::move (update)]
    {
        if (auto* host = weak.get())
            if (host->cloudJobFlags().jobGeneration.load() == generation)
                update (*host);
    });
}

//==============================================================================
void UploadThread::run()
{
    if (recoveryMode)
    {
        recoverCompletedFile();
        return;
    }

    auto* host = livingProcessor();
    if (host == nullptr)
        return;

    postToProcessor ([] (JobWorkerHost& h)
    {
        if (! h.cloudJobFlags().running.load())
            return;
        h.setProcessingNotice ({});
        if (auto* editor = h.jobEditor())
        {
            editor->setActionEnabled (false);
            editor->setVoiceLibraryEnabled (false);
            editor->setProcessingControlsEnabled (false);
            editor->setProcessingFlag (true);
            editor->setVoiceLibraryCaption ("Show Voice Library");
        }
    });

    auto& flags = host->cloudJobFlags();
    if (! resumeMode)
        flags.startTimeSeconds = juce::Time::getMillisecondCounterHiRes() * 0.001;
    flags.stage = resumeMode ? 8 : 1;

    finishJob (requestJobAudio());
}

void UploadThread::finishJob (JobHttpReply reply)
{
    if (threadShouldExit())
        return;

    auto* host = livingProcessor();
    if (host == nullptr)
    {
        saveOrphanedResult (reply);
        return;
    }

    if (! isAudioReply (reply))
    {
        const bool signInExpired = reply.status == 401;
        postToProcessor ([message = failureMessage (reply), signInExpired, token = accessToken] (JobWorkerHost& h)
        {
            h.setProcessingNotice (message);
            h.cloudJobFlags().stage = 0;
            h.cloudJobFlags().running = false;
            bool keep = false;
            {
                const juce::ScopedLock sl (h.jobLock());
                auto& saved = h.savedCloudJob();
                // With neither an id nor a key there is nothing left to follow, so the pending
                // resume is dropped. Otherwise a 401 keeps the job, and the call that does so runs
                // after the job lock is released.
                if (saved.jobId.isEmpty() && saved.requestKey.isEmpty())
                    saved.resumePending = false;
                else
                    keep = signInExpired;
            }
            // The service still holds the job: the next sign-in follows it, never makes it again.
            if (keep)
                h.keepJobForNextSignIn (token);
            showIdleEditor (h);
            // The account check that follows shows the sign-in page at once.
            if (auto* editor = signInExpired ? h.jobEditor() : nullptr)
                editor->doUpdateAccountInfo (false, false);
        });
        return;
    }

    host->cloudJobFlags().stage = 3;
    const auto fitted = decodeAndFit (*host, reply);
    if (fitted.getNumChannels() > 0 && fitted.getNumSamples() > 0)
    {
        handOver (*host, fitted);
        return;
    }

    postToProcessor ([message = failureMessage (reply)] (JobWorkerHost& h)
    {
        h.setProcessingNotice (message);
        h.cloudJobFlags().stage = 0;
    });
    host->cloudJobFlags().running = false;
    postToProcessor ([] (JobWorkerHost& h) { showIdleEditor (h); });
}

// Reads the reply as WAV and conforms it to the clip's play range, the processor's sample rate and
// its output channels. Each refusal returns an empty buffer, and the sizes the header claims are
// checked before memory is reserved for them.
juce::AudioBuffer<float> UploadThread::decodeAndFit (JobWorkerHost& host, const JobHttpReply& reply)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (reply.body, true), true));
    // The length is 64-bit but AudioBuffer takes an int, so a longer file is refused before the
    // cast below could cut it.
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples <= 0
        || reader->lengthInSamples > std::numeric_limits<int>::max()
        || ! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0)
        return {};

    const auto channels = juce::jmax (1, reader->getChannelLayout().size());
    // A header may claim far more than the body holds; the legacy upload's reply is
    // not checked before it gets here.
    if (reader->lengthInSamples > maxResultFloatBytes / ((juce::int64) channels * 4)
        || ! claimedLengthFits (*reader, (juce::int64) reply.body.getSize()))
        return {};
    juce::AudioBuffer<float> decoded (channels, (int) reader->lengthInSamples);
    if (! reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true))
        return {};

    const auto reference = host.unprocessedPlayRange();
    return conformResultToClip (decoded, reader->sampleRate, host.processorSampleRate(), reference,
                                reference.getNumSamples(), host.totalOutputChannelCount(), host.isAraContext());
}

void UploadThread::handOver (JobWorkerHost& host, const juce::AudioBuffer<float>& fitted)
{
    const auto settings = parseJsonDocument (settingsJson);
    const auto sourceRange = isJsonObject (settings) ? settings["sourceRange"] : juce::var();
    auto& flags = host.cloudJobFlags();

    // Whoever holds the audio lock may be deleting this thread and waiting for it: the
    // lock is only tried, and a thread asked to exit hands nothing over.
    host.suspendAudioProcessing (true);
    {
        const WorkerLock sl (host.audioLock());
        // A failed try gives up the hand-over but resumes audio processing first, so the processor
        // is not left suspended.
        if (! sl.isLocked())
        {
            host.suspendAudioProcessing (false);
            return;
        }
        host.storeProcessedAudio (fitted);
        if (host.isPrimaryStandaloneProcessor() || host.isStandaloneClip())
        {
            const auto start = sourceRange["start"];
            host.setStandaloneResultSourceStart (isNumber (start) ? (double) start : host.standaloneClipSourceStart());
        }
        ++flags.processedAudioVersion;
    }
    host.suspendAudioProcessing (false);

    // Written before the job lock: the file takes the processor's audio lock, which
    // comes before the job lock everywhere else (a state save holds both).
    const auto path = host.writeProcessedRecordingFile();

    const juce::ScopedLock jobLock (host.jobLock());
    host.clipState().setResultSettings (parseJsonDocument (settingsJson));
    flags.processedResultPresent = true;
    flags.processedResultChanged.store (true);
    host.setProcessedFilePath (path);

    // The saved identity is given up only when the file is on disk. If the write failed, the id
    // and key stay, so the result can still be fetched by that job.
    if (path.isNotEmpty() && juce::File (path).existsAsFile())
    {
        host.matchRecoveredJob (jobId);

        auto descriptor = host.clipDescriptor();
        const auto source = host.clipSourceFile();
        if (isJsonObject (descriptor) && source.existsAsFile())
        {
            juce::String hash (juce::String::repeatedString ("0", 64));
            juce::FileInputStream in (source);
            if (in.openedOk())
                hash = juce::SHA256 (in).toHexString().toLowerCase();
            descriptor.getDynamicObject()->setProperty ("sourceHash", hash);
        }

        auto& saved = host.savedCloudJob();
        // Another job may have been saved meanwhile, and its identity must stay. The fingerprint
        // is left: a later submission of the same clip and settings matches it but finds an empty
        // key, gets a new one and so makes a new job.
        if (saved.jobId == jobId)
        {
            saved.jobId.clear();
            saved.requestKey.clear();
        }
    }

    // Cleared before the update below is posted, which returns at once while the flag is set.
    flags.running = false;

    const auto clipId = host.clipState().clipId();
    postToProcessor ([settings, delivered = jobId, path, clipId] (JobWorkerHost& h)
    {
        auto& f = h.cloudJobFlags();
        // A new job, another result file or another clip may have come in before this runs; the
        // result then no longer belongs to what the editor shows.
        if (f.running.load() || h.processedFilePath() != path || h.clipState().clipId() != clipId)
            return;

        h.applyResultSourceRange (settings);
        {
            const juce::ScopedLock sl (h.jobLock());
            h.savedCloudJob().resumePending = false;
        }
        h.attachResultToClip (delivered);
        if (path.isNotEmpty() && juce::File (path).existsAsFile())
            h.confirmResultDelivery (delivered);
        else
            h.setProcessingNotice (resultNotSavedNotice);
        f.stage = 0;
        f.clipStatusChanged = true;
        showIdleEditor (h);
        if (auto* editor = h.jobEditor())
        {
            editor->doUpdateAccountInfo (false, true);
            editor->requestAudioRecovery (false, {});
        }
    });
}

void UploadThread::saveOrphanedResult (const JobHttpReply& reply)
{
    if (! isAudioReply (reply) || reply.body.getSize() == 0)
        return;

    const auto file = orphanedResultFile (juce::Time::getCurrentTime());
    const auto productFolder = file.getParentDirectory().getParentDirectory();
    if (productFolder.existsAsFile() || ! productFolder.createDirectory() || ! file.getParentDirectory().createDirectory())
        return;

    // The bytes go to a temporary file first and replace the target only once written in full, so
    // a failed write leaves no partial recording under the final name.
    juce::TemporaryFile temporary (file);
    if (temporary.getFile().replaceWithData (reply.body.getData(), reply.body.getSize()))
        temporary.overwriteTargetFileWithTemporary();
}
} // namespace qorm
