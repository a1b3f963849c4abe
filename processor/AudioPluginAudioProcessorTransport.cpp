/*
 * Controls playback of the standalone timeline and of single clips, along with master volume,
 * blend and the guards around starting a take. Message-thread methods test whether playing is
 * allowed and then store the result in atomics, with processorLock holding multi-step changes
 * together; the audio-thread methods at the end read such state without the lock. Positions are in
 * samples, and a negative one means that playback has no position. A seek during playback moves
 * only the cue, which the next start picks up. Blend changes go out through the host parameter and
 * come back through parameterChanged().
 */
#include "processor/AudioPluginAudioProcessor.h"

#include <cmath>

namespace qorm
{
namespace
{
// Lets the cue go far beyond the last clip while the product with the rate stays well inside
// int64_t: at 48000 Hz it is 480000000000 samples.
constexpr double maxTimelineSeconds = 10000000.0;

int64_t timelineSamples (double seconds, double limit, double rate)
{
    // Clamped before scaling: -3 seconds gives 0, and 1.5 seconds at 44100 Hz gives 66150. NaN
    // would pass through the clamp, so callers must reject it first, as both do.
    return std::llround (juce::jlimit (0.0, limit, seconds) * rate);
}
} // namespace

//==============================================================================
// Message thread.

void AudioPluginAudioProcessor::stopPlayback()
{
    stopClipAudition();

    const juce::ScopedLock lock (processorLock);
    // Drops a start that is still waiting for tuning, so it cannot begin playing after the stop.
    if (capturedClipTimeline != nullptr)
        capturedClipTimeline->clearPlaybackWait();
    transportPlaying.store (0);
    // During a clip transfer no stop is requested and a pending cue survives; the transport flag
    // and the position are reset either way.
    const bool transferring = isClipTransfer();
    if (! transferring)
        stopRequested.store (1);
    // Stopping forgets the position, unlike setTimelinePlaying (false), which leaves it in place.
    // The next start turns a negative value into 0 or the cue.
    timelinePosition.store (-1);
    if (! transferring)
        cuePending.store (false);
    ownAuditionActive.store (0);
}

bool AudioPluginAudioProcessor::setTimelinePlaying (bool play, bool fromCurrentPosition)
{
    if (play && isReferenceRecordingLocked())
        return false;
    const bool primary = isPrimaryStandaloneProcessor (*this);
    // Done before the lock and before canPlayTimeline (true), whose tuning check looks at the
    // timeline's clips.
    if (play && primary)
        syncCapturedClipTimeline();

    // Held from the check to the last store, so the state cannot change between them. The lock is
    // re-entrant, which lets canPlayTimeline() and getTimelineLengthSamples() take it again.
    const juce::ScopedLock lock (processorLock);
    if (! play)
    {
        if (capturedClipTimeline != nullptr)
            capturedClipTimeline->clearPlaybackWait();
        stopRequested.store (1);
        transportPlaying.store (0);
        return true;
    }

    // The primary instance needs current tuning to start; a single clip needs its original take
    // when the blend is 0 and its processed result otherwise.
    if (! (primary ? canPlayTimeline (true) : canPlayClip (getPlaybackBlend() <= 0.0f)))
        return false;

    const auto length = getTimelineLengthSamples();
    const bool wasPlaying = transportPlaying.load() != 0;
    if (! wasPlaying && primary && ! fromCurrentPosition)
    {
        // With the cue at 48000 and the position at 96000, playback starts at 48000 if the cue
        // does not follow playback or a seek is pending, and otherwise resumes at 96000.
        if (cuePending.load() || ! cueFollowsPlayback.load())
            timelinePosition.store (std::max<int64_t> (timelineCue.load(), 0));
        cuePending.store (false);
    }
    // Replaces the negative position left by a stop. A single clip at or past its end starts over,
    // while the primary timeline may start beyond its last clip.
    if (const auto at = timelinePosition.load(); at < 0 || (! primary && at >= length))
        timelinePosition.store (0);
    if (! wasPlaying)
        volumeSnap.store (1);
    ownAuditionActive.store (0);
    transportPlaying.store (1);
    return true;
}

bool AudioPluginAudioProcessor::setPlayPosition (double seconds)
{
    if (! std::isfinite (seconds))
        return false;
    const bool primary = isPrimaryStandaloneProcessor (*this);
    const juce::ScopedLock lock (processorLock);
    if (! (primary ? canPlayTimeline (false) : canPlayClip (getPlaybackBlend() <= 0.0f)))
        return false;

    const auto rate = currentSampleRate.load();
    // A single clip is limited to its own length, so 96000 samples at 48000 Hz allow 2.0 seconds.
    // The lower bound of 1.0 avoids a division by zero while the rate is still 0.
    const auto limit = primary ? maxTimelineSeconds : (double) getTimelineLengthSamples() / std::max (rate, 1.0);
    volumeSnap.store (1);
    timelinePosition.store (timelineSamples (seconds, limit, rate));
    // An explicit position also becomes the cue and replaces any seek still pending.
    if (primary)
    {
        timelineCue.store (timelinePosition.load());
        cuePending.store (false);
    }
    return true;
}

bool AudioPluginAudioProcessor::seekTimeline (double seconds)
{
    if (! isPrimaryStandaloneProcessor (*this) || ! std::isfinite (seconds))
        return false;
    const juce::ScopedLock lock (processorLock);
    if (! canPlayTimeline (false))
        return false;
    // While playing or waiting for tuning, the running position is left alone; the cue is stored
    // and marked pending for the next start from standstill.
    if (transportPlaying.load() != 0 || isPlaybackWaitingForTuning())
    {
        timelineCue.store (timelineSamples (seconds, maxTimelineSeconds, currentSampleRate.load()));
        cuePending.store (true);
        return true;
    }
    return setPlayPosition (seconds);
}

bool AudioPluginAudioProcessor::setCueFollowsPlayback (bool follows)
{
    if (! isPrimaryStandaloneProcessor (*this))
        return false;
    {
        // The inner scope releases the lock before the host is notified. A pending seek is
        // dropped, even when the setting does not change.
        const juce::ScopedLock lock (processorLock);
        cueFollowsPlayback.store (follows);
        cuePending.store (false);
    }
    notifyHostStateChanged();
    return true;
}

bool AudioPluginAudioProcessor::isPlaybackWaitingForTuning() const
{
    const juce::ScopedLock lock (processorLock);
    return isPrimaryStandaloneProcessor (*this) && capturedClipTimeline != nullptr
           && capturedClipTimeline->isPlaybackWaitingForTuning();
}

bool AudioPluginAudioProcessor::canPlayTimeline (bool requireTuning) const
{
    if (! isPrimaryStandaloneProcessor (*this) || isReferenceRecordingLocked())
        return false;
    if (isBackingTrackBusy())
        return false;
    const juce::ScopedLock lock (processorLock);
    // Starting asks for current tuning, while positioning passes false and so works before tuning
    // is done. The bypass waives the check.
    if (requireTuning && ! isTuningBypassed() && capturedClipTimeline != nullptr
        && ! capturedClipTimeline->isTuningCurrent (true, false))
        return false;
    return takeFlags.recordData.load() == 0 && takeFlags.standaloneTakeEnded.load() == 0
           && takeFlags.takeStartPending.load() == 0 && takeFlags.captureArmed.load() == 0;
}

bool AudioPluginAudioProcessor::canPlayClip (bool original) const noexcept
{
    // Takes no lock, unlike canPlayTimeline(); the callers in this class hold processorLock while
    // the processed buffer is examined.
    if (isReferenceRecordingLocked() || ! isStandaloneWrapper() || isBoundToARA() || cloudJob.running.load()
        || takeFlags.recordData.load() != 0 || takeFlags.takeStartPending.load() != 0 || takeFlags.captureArmed.load() != 0)
        return false;
    if (original)
        return heldTakeLength (recordBufferLen.load()) > 0 && recordBufferChannels.load() > 0;
    return hasProcessedAudio.load() && processedBuffer.getNumChannels() > 0 && processedBuffer.getNumSamples() > 0;
}

bool AudioPluginAudioProcessor::hasPlayableResult() const
{
    // Stricter than canPlayClip(): the recorded take and the processed result must both be there,
    // whatever the blend.
    if (! hasProcessedAudio.load() || recordBufferLen.load() <= 0 || recordBufferChannels.load() == 0
        || recordBufferFrames.load() == 0 || processedBuffer.getNumChannels() == 0 || processedBuffer.getNumSamples() == 0)
        return false;
    if (cloudJob.running.load() || takeFlags.recordData.load() != 0 || takeFlags.takeStartPending.load() != 0
        || takeFlags.captureArmed.load() != 0)
        return false;
    // A bound instance plays its result once the synchroniser has settled the clip.
    return ! isBoundToARA() || isSourceReady();
}

int64_t AudioPluginAudioProcessor::getTimelineLengthSamples() const
{
    if (! isPrimaryStandaloneProcessor (*this))
        return getAudibleClipLength();
    const juce::ScopedLock lock (processorLock);
    const auto backingEnd = backingEndSample.load();
    const auto clipsEnd = capturedClipTimeline != nullptr ? capturedClipTimeline->getPlayback().timelineEndSample.load()
                                                          : getAudibleClipLength();
    // The longer of the two decides: a backing track ending at 480000 outlasts clips ending at
    // 96000.
    return std::max (backingEnd, clipsEnd);
}

void AudioPluginAudioProcessor::setMasterVolume (float value)
{
    if (! std::isfinite (value))
        return;
    const auto volume = juce::jlimit (0.0f, 1.0f, value);
    masterVolume.store (volume);
    // The own bus plays at unit gain under the output ramp, which follows masterVolume
    // by itself; a shared bus carries the volume in its item.
    if (sharedAuditionBus != nullptr)
    {
        {
            // The lock protects only the stored gain and is released before the shared bus is
            // called.
            const juce::ScopedLock lock (processorLock);
            auditionGain = volume;
        }
        sharedAuditionBus->setGain (instanceKey, volume);
    }
}

//==============================================================================
// Blend.

void AudioPluginAudioProcessor::setBlendParameter (float value)
{
    if (! std::isfinite (value))
        return;
    auto* parameter = parameters.getParameter ("blend");
    if (parameter == nullptr)
        return;
    // The clamp works on the plain 0 to 1 value; the host is then given the parameter's normalised
    // form.
    const auto v = parameter->convertTo0to1 (juce::jlimit (0.0f, 1.0f, value));
    // Inside an open gesture, such as a drag, only the value is sent. A lone change is wrapped in
    // a gesture of its own, so the host sees a complete begin and end.
    if (blendGestureOpen)
    {
        parameter->setValueNotifyingHost (v);
        return;
    }
    beginBlendGesture();
    parameter->setValueNotifyingHost (v);
    endBlendGesture();
}

void AudioPluginAudioProcessor::showOriginal (bool original)
{
    setBlendParameter (original ? 0.0f : 1.0f);
    // Raised after the new value, because renderTimelinePlayback() clears the flag on use; raised
    // earlier, it could be spent on a block that still has the old blend.
    clipBlendSnap.store (1);
    ++blendRevision;
}

void AudioPluginAudioProcessor::beginBlendGesture()
{
    // The flag keeps begin and end calls paired: a second begin, or an end without a begin, does
    // nothing.
    if (blendGestureOpen)
        return;
    blendGestureOpen = true;
    if (auto* parameter = parameters.getParameter ("blend"))
        parameter->beginChangeGesture();
}

void AudioPluginAudioProcessor::endBlendGesture()
{
    if (! blendGestureOpen)
        return;
    blendGestureOpen = false;
    if (auto* parameter = parameters.getParameter ("blend"))
        parameter->endChangeGesture();
}

void AudioPluginAudioProcessor::parameterChanged (const juce::String& parameterId, float newValue)
{
    // transpose and timing shape the next upload render, not the live audio. A corrupt
    // saved state or a host can hand over NaN; the audio path keeps the last usable blend.
    if (parameterId == "blend" && std::isfinite (newValue))
    {
        // A value of -0.5 is stored as 0 and mutes the processed audio, 1.5 is stored as 1, and
        // 0.25 passes unchanged with the processed audio unmuted.
        playbackBlend.store (newValue < 0.0f ? 0.0f : std::min (newValue, 1.0f));
        processedMuted.store (newValue <= 0.0f);
        // The host may start playing right after it moved the blend, before the clip
        // synchroniser's next round: its renderers hear the change from their next block.
        if (hasProcessedAudio.load() && ! cloudJob.running.load())
            renderedBlend.use ([blend = getPlaybackBlend()] (std::atomic<float>& rendered) { rendered.store (blend); });
    }
}

//==============================================================================
// Guard states.

uint64_t AudioPluginAudioProcessor::beginTakeStartRequest() noexcept
{
    takeFlags.takeStartPending.store (1);
    // The returned number identifies this request, and each new one makes the earlier numbers
    // stale.
    return ++takeStartGeneration;
}

bool AudioPluginAudioProcessor::finishTakeStartRequest (uint64_t generation) noexcept
{
    // If request 5 is followed by request 6, finishing 5 returns false and leaves the pending flag
    // set; only finishing 6 clears it.
    if (generation != takeStartGeneration)
        return false;
    takeFlags.takeStartPending.store (0);
    return true;
}

void AudioPluginAudioProcessor::dropTakeStartRequest() noexcept
{
    // Advancing the generation makes a request still under way stale, so its later finish returns
    // false.
    ++takeStartGeneration;
    takeFlags.takeStartPending.store (0);
}

//==============================================================================
// Audio thread: no lock, no allocation.

void AudioPluginAudioProcessor::renderTimelinePlayback (juce::AudioBuffer<float>& buffer, int64_t position) noexcept
{
    // The pointer is loaded once, so the tested timeline is the one rendered. The exchange uses up
    // the snap request, which therefore applies to a single block; a negative position renders
    // from 0.
    if (auto* timeline = timelineForAudio.load())
        timeline->renderTimeline (buffer, std::max<int64_t> (position, 0), clipBlendAmount(), clipBlendSnap.exchange (0) != 0);
}

void AudioPluginAudioProcessor::renderCapturedClips (juce::AudioBuffer<float>& buffer, const HostPosition& position) noexcept
{
    if (auto* timeline = timelineForAudio.load(); timeline != nullptr && usesClipTimeline())
        timeline->renderPlayback (buffer, position);
}

int AudioPluginAudioProcessor::clampRecordLength (const HostPosition& position, int samples, bool& clipHit) noexcept
{
    // Without a timeline the full sample count is allowed and clipHit is left untouched.
    if (auto* timeline = timelineForAudio.load())
        return timeline->clampRecordLength (position, samples, clipHit);
    return samples;
}

void AudioPluginAudioProcessor::publishStandaloneTransport() noexcept
{
    // Read once, so the playing flag and the position describe the same state even if recording
    // ends in between.
    const bool capturing = takeFlags.recordData.load() != 0;
    HostTimelineSnapshot s;
    s.hasPosition = true;
    s.transportKnown = true;
    s.isPlaying = capturing || transportPlaying.load() != 0;
    // During capture the position is the take's start plus what has been recorded: 48000 plus
    // 24000 gives 72000. Otherwise it is the playback position, with the negative stopped value
    // published as 0.
    s.timeInSamples = capturing && startPos.has_value() ? startPos->getTimeInSamples().orFallback (0) + recordBufferLen.load()
                                                        : std::max<int64_t> (0, timelinePosition.load());
    s.sampleRate = currentSampleRate.load();
    timelineState.publish (s);
}
} // namespace qorm
