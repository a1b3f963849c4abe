// Tuning coordination: which clip gets tuned next, whether a finished result still fits
// its clip, and timeline playback held while tuned audio it needs is missing.
#include "timeline/CapturedClipTimeline.h"

#include "timeline/TimelineSamples.h"

#include <algorithm>

namespace qorm
{
using detail::hasSamples;

bool CapturedClipTimeline::isTunedAudioCurrent (const TimelineClip& clip) const
{
    const auto wanted = effectiveTuning (clip);
    return wanted.strength() <= 0.0f || (clip.tuned != nullptr && clip.tunedWith.has_value() && *clip.tunedWith == wanted);
}

bool CapturedClipTimeline::isTuningCurrent (bool allClips, bool leaveOutAwaiting) const
{
    if (! processor.isPrimaryStandalone())
        return true;

    const juce::ScopedLock lock (processor.getTimelineLock());
    for (const auto& clip : clips)
    {
        if (clip->hidden || (! allClips && clip.get() != currentClip) || (leaveOutAwaiting && clip->awaitingTuning)
            || ! hasSamples (clip->original))
            continue;
        if (! isTunedAudioCurrent (*clip))
            return false;
    }
    return true;
}

bool CapturedClipTimeline::isTuningFailed() const
{
    const juce::ScopedLock lock (processor.getTimelineLock());
    return std::any_of (clips.begin(), clips.end(), [] (const auto& clip) { return ! clip->hidden && clip->tuningFailed; });
}

void CapturedClipTimeline::forgetTuningFailures()
{
    const juce::ScopedLock lock (processor.getTimelineLock());
    for (auto& clip : clips)
        if (clip->tuningFailed)
        {
            clip->tuningFailed = false;
            clip->tunedWith.reset();
        }
}

bool CapturedClipTimeline::startTuningJob (TimelineClip* clip)
{
    if (clip == nullptr || clip->hidden || ! hasSamples (clip->original) || effectiveTuning (*clip).strength() == 0.0f
        || clip->tuned != nullptr || clip->tuningFailed)
        return false;

    if (tuningWorker == nullptr)
        tuningWorker = std::make_unique<SourceTuning>();
    tuningClipId = clip->id;
    tuningClipGeneration = clip->tuningGeneration;
    tuningSettings = effectiveTuning (*clip);
    // Shared, not copied: a clip's audio is replaced, never written in place (playback
    // shares it with the audio thread the same way), and a long clip's copy held the
    // message thread for a tenth of a second.
    tuningRequest = tuningWorker->request (std::shared_ptr<const juce::AudioBuffer<float>> (clip->original), clip->sampleRate,
                                           tuningSettings);
    return true;
}

void CapturedClipTimeline::updateTuning()
{
    if (! processor.isPrimaryStandalone() || processor.isTakeInProgress())
        return;

    const juce::ScopedLock lock (processor.getTimelineLock());
    bool changed = false;

    // A result counts only for the request in flight, and only while its clip still
    // wants those settings on the very audio it was made from.
    if (tuningWorker != nullptr)
    {
        const auto result = tuningWorker->takeResult();
        if (result.has_value() && result->generation == tuningRequest)
        {
            auto* clip = findClip (tuningClipId);
            if (clip != nullptr && ! clip->hidden && clip->tuningGeneration == tuningClipGeneration
                && effectiveTuning (*clip) == tuningSettings)
            {
                clip->tuned = result->tuned;
                clip->tuningFailed = result->tuned == nullptr;
                changed = true;
            }
            tuningRequest = 0;
        }
    }

    for (auto& clip : clips)
    {
        if (clip->hidden)
        {
            changed = changed || clip->tuned != nullptr || clip->tunedWith.has_value() || clip->tuningFailed;
            clip->tuned.reset();
            clip->tunedWith.reset();
            clip->tuningFailed = false;
            continue;
        }
        const auto wanted = effectiveTuning (*clip);
        if (! clip->tunedWith.has_value() || *clip->tunedWith != wanted)
        {
            clip->tuned.reset();
            clip->tunedWith = wanted;
            clip->tuningFailed = false;
            changed = true;
        }
    }

    if (tuningRequest != 0)
    {
        const auto* clip = findClip (tuningClipId);
        if (clip == nullptr || clip->hidden || clip->tuningGeneration != tuningClipGeneration
            || effectiveTuning (*clip) != tuningSettings)
        {
            tuningWorker->cancel();
            tuningRequest = 0;
        }
    }

    // One request at a time, the current clip first.
    if (tuningRequest == 0 && ! startTuningJob (currentClip))
        for (auto& clip : clips)
            if (startTuningJob (clip.get()))
                break;

    for (auto& clip : clips)
        if (clip->awaitingTuning && isTunedAudioCurrent (*clip))
        {
            clip->awaitingTuning = false;
            changed = true;
        }

    const bool currentTuned = currentClip != nullptr && currentClip->tunedWith.has_value()
                              && *currentClip->tunedWith == effectiveTuning (*currentClip);
    processor.setSourceTunedTake (currentTuned ? currentClip->tuned : nullptr);

    const bool bypassed = processor.isTuningBypassed();
    if (! bypassed && processor.isTimelinePlaying() && ! isTuningCurrent (true, true))
    {
        playbackWaitsForTuning = true;
        processor.pauseTimelinePlayback();
        changed = true;
    }

    // A failed clip would keep playback waiting for ever: the wait ends, stopped.
    if (isTuningFailed())
        playbackWaitsForTuning = false;

    if (playbackWaitsForTuning && (bypassed || isTuningCurrent (true, false)))
    {
        playbackWaitsForTuning = false;
        processor.resumeTimelinePlayback();
    }
    else if (! changed)
    {
        return;
    }

    rebuildPlaybackPlan();
    processor.refreshTimelineViews();
}
} // namespace qorm
