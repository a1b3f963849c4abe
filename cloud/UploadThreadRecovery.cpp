// The job worker in recovery mode: fetches a clip's finished result again, checks
// that it belongs to the clip's unprocessed audio, fits it and writes it as a file.

#include "cloud/UploadThread.h"

#include "ara/LocalResultRecord.h"
#include "cloud/JobAudioBodies.h"
#include "cloud/JobProtocol.h"
#include "cloud/JobTransport.h"
#include "cloud/WavBody.h"
#include "core/AudioWriters.h"
#include "platform/AppFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>

namespace qorm
{
namespace
{
constexpr const char* notRecoveredMessage = "The processed file could not be recovered. Your clip and settings are unchanged.";
constexpr const char* limitedMessage = "Cloud recovery is temporarily limited. Your clip and settings are unchanged.";
constexpr const char* offlineMessage = "Connect to recover the processed file. Your clip and settings are saved locally.";
constexpr const char* goneMessage = "The processed file is no longer available for recovery. Your saved settings are unchanged.";
constexpr const char* notCoveredMessage = "The saved result does not cover this clip's audio range.";

// At most two waits: the third transient reply ends the loop.
constexpr int maxAttempts = 3;
// Serves as the pause between tries for a slot and as the longest slice of a retry wait, so a
// request to exit is noticed soon in both.
constexpr int slotWaitMs = 250;
constexpr int longestRetryDelaySeconds = 3600;   // beyond an hour the user hears that recovery is limited
constexpr juce::int64 wavHeaderBytes = 44;

bool writeRecoveredWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
        if (! static_cast<juce::FileOutputStream&> (*stream).openedOk())
            return false;

        // On success the writer takes the stream over; on refusal the local pointer keeps it.
        // Either way it closes when the inner scope ends.
        auto writer = makeAudioWriter (wav, stream, sampleRate, audio.getNumChannels(), 32);
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return false;
    }
    // Measured only after the inner scope has destroyed writer and stream, which completes the
    // header and flushes buffered bytes. A file no longer than its header holds no samples and
    // counts as a failure.
    return file.getSize() > wavHeaderBytes;
}
} // namespace

void UploadThread::recoverCompletedFile()
{
    // The posted callback may run after this thread has ended, so it shares ownership of request
    // and result instead of pointing into the thread.
    auto request = std::make_shared<ProcessedResultRecoveryRequest> (recoveryRequest);
    auto result = std::make_shared<RecoveredProcessedFile>();

    if (! takeRecoverySlot())
        return;

    // recoverOnce clears this while it waits between attempts and may leave before it has a slot
    // again; the flag keeps the end of this method from returning a slot it does not hold.
    bool holdingSlot = true;
    juce::String message (notRecoveredMessage);
    // A failure is posted too, with 0 x 0 audio. The message is not cleared on success, so it does
    // not tell the outcome by itself.
    if (! recoverOnce (*request, *result, message, holdingSlot))
        result->audio.setSize (0, 0);

    if (! threadShouldExit())
    {
        // Delivery happens on the message thread, and the weak reference turns it into nothing if
        // the processor has been deleted by then.
        juce::MessageManager::callAsync ([weak = processor, request, result, message]
        {
            if (auto* host = weak.get())
                host->acceptRecoveredProcessedFile (*request, result, message);
        });
    }

    if (holdingSlot)
        returnRecoverySlot();
}

// False means the thread was asked to exit and no slot is held; there is no other way to give up.
bool UploadThread::takeRecoverySlot()
{
    while (! threadShouldExit())
    {
        if (tryTakeRecoverySlot())
            return true;
        wait (slotWaitMs);
    }
    return false;
}

// Counts down to a fixed deadline, so a slice that ends early or late does not shift the total:
// 0.6 seconds is asked for as about 250, 250 and 100 ms.
void UploadThread::waitOnRecoveryClock (double seconds)
{
    const auto until = recoveryClock->nowMs() + seconds * 1000.0;
    while (! threadShouldExit())
    {
        const auto remaining = until - recoveryClock->nowMs();
        if (remaining <= 0.0)
            return;
        // Rounded up, because a remainder of 0.3 ms would otherwise become a pause of 0 and the
        // loop would spin.
        recoveryClock->pause ((int) std::ceil (juce::jmin ((double) slotWaitMs, remaining)),
                              [this] (int ms) { wait (ms); });
    }
}

bool UploadThread::recoverOnce (const ProcessedResultRecoveryRequest& request, RecoveredProcessedFile& result,
                                juce::String& message, bool& holdingSlot)
{
    const auto record = normalizeLocalResultRecord (request.savedResult);
    // Tested before any request is sent and again before writing, since the source file can change
    // during the download and the waits.
    if (! sourceFileMatchesRecord (record))
        return false;

    const JobRequestFunction send = [this] (const juce::URL& url, const juce::String& method,
                                            const juce::String& headers, int timeoutMs)
    {
        return performRequest (url, method, headers, timeoutMs);
    };
    const auto exiting = [this] { return threadShouldExit(); };

    JobHttpReply reply;
    for (int attempt = 0; attempt < maxAttempts && ! threadShouldExit(); ++attempt)
    {
        reply = fetchSavedResult (request.savedResult, request.accessToken, send, exiting, {});
        // No reply at all counts as offline, which asking again does not cure.
        if (reply.status == 0 || ! isTransientJobStatus (reply.status))
            break;

        // Set before the exits below, so running out of attempts or meeting too long a delay both
        // leave this message.
        message = limitedMessage;
        if (attempt == maxAttempts - 1)
            break;

        const auto delay = recoveryRetryDelaySeconds (reply);
        // A delay of 3600 seconds is still waited for; 3601 ends the recovery.
        if (delay > longestRetryDelaySeconds)
            break;

        // The slot goes back for the wait, so other recoveries may talk meanwhile.
        returnRecoverySlot();
        holdingSlot = false;
        waitOnRecoveryClock (delay);
        if (! takeRecoverySlot())
            return false;
        holdingSlot = true;
    }

    // Status 0 reports offline, 404 and 410 report the file as gone, and any other status keeps
    // the message set so far.
    if (reply.status != 200 || threadShouldExit())
    {
        result.offline = reply.status == 0;
        if (result.offline)
            message = offlineMessage;
        else if (reply.status == 404 || reply.status == 410)
            message = goneMessage;
        return false;
    }

    juce::AudioBuffer<float> decoded;
    double decodedRate = 0.0;
    if (! decodeWavBody (reply.body, decoded, decodedRate, maxResultFloatBytes))
        return false;

    // A captured range is fitted over its own full length, which may start before the clip and run
    // past it; otherwise the clip's audio and length are the measure.
    const auto& reference = request.rangeCaptured ? request.rangeAudio : request.clipAudio;
    const auto sampleCount = request.rangeCaptured ? request.rangeAudio.getNumSamples() : request.clipLength;
    result.audio = conformResultToClip (decoded, decodedRate, request.sampleRate, reference, sampleCount,
                                        request.outputChannels, request.araContext);

    if (request.rangeCaptured)
    {
        // Where the clip starts inside the range, in samples: clip offset 2.5 s, range start 2.0 s
        // and 48000 Hz give 24000, so a clip of 96000 samples needs at least 120000 in the result.
        // Finiteness is tested first because llround has no defined result for infinity or NaN.
        const auto offset = (request.clipOffset - request.renderStart) * request.sampleRate;
        if (! std::isfinite (offset) || std::llround (offset) < 0
            || (juce::int64) result.audio.getNumSamples() < std::llround (offset) + (juce::int64) request.clipLength)
        {
            message = notCoveredMessage;
            return false;
        }
    }

    if (result.audio.getNumChannels() == 0 || result.audio.getNumSamples() == 0 || threadShouldExit()
        || ! sourceFileMatchesRecord (record))
        return false;

    if (! juce::File::isAbsolutePath (request.folder))
        return false;
    const juce::File folder (request.folder);
    if (! platform::createFolder (folder))
        return false;

    // A fresh Uuid names each file, so repeated recoveries into one folder do not overwrite each
    // other.
    const auto file = recoveredResultFile (folder, juce::Uuid().toString());
    // Recorded before writing, so a failed write is deleted with the result.
    result.file = file.getFullPathName();
    return writeRecoveredWav (file, result.audio, request.sampleRate);
}
} // namespace qorm
