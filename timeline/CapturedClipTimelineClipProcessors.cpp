// Clip processors: the current clip handed a processor of its own for a cloud job that
// must keep running, and that processor's jobs merged back into the main clip state.
#include "timeline/CapturedClipTimeline.h"

#include "core/JsonValues.h"
#include "timeline/TimelineSamples.h"

namespace qorm
{
namespace
{
// The samples the processor holds of its take, without copying them.
juce::AudioBuffer<float> heldTake (const TimelineProcessor::ClipAudio& audio)
{
    if (audio.original == nullptr)
        return {};
    // The view points into the shared buffer, so the caller's audio must outlive it. The length is
    // capped before the cast to int: 60000 claimed samples in a 48000-sample buffer give 48000.
    return detail::viewOf (*audio.original, (int) std::min<int64_t> (audio.originalLength, audio.original->getNumSamples()));
}
} // namespace

TimelineProcessor* CapturedClipTimeline::detachClipProcessor()
{
    // The new processor is built from savedState, so the record must first match the main
    // processor.
    syncFromProcessor();
    auto* clip = currentClip;
    if (clip == nullptr || clip->ownProcessor != nullptr || ! processor.isTuningReady (false))
        return nullptr;

    // The clip is about to run a job of its own, so it stops waiting for a slice of its parent's
    // result.
    clip->pendingParent.clear();
    auto own = processor.makeClipProcessor (clip->savedState);
    if (own == nullptr)
        return nullptr;

    const juce::ScopedLock lock (processor.getTimelineLock());
    // Checked under the lock, because the tuned audio handed over below must match the clip's
    // audio and settings at this moment.
    if (! isTuningCurrent (false, false))
        return nullptr;

    own->setClipProcessorRate (processor.getPlaybackSampleRate());
    own->clearClipJob();
    const auto audio = processor.getClipAudio();
    own->setClipAudio (heldTake (audio), audio.processed != nullptr ? *audio.processed : juce::AudioBuffer<float>());

    if (processor.isPrimaryStandalone())
    {
        own->setStandaloneClip (true);
        // A view duration of -1 marks an untrimmed clip; the real duration is passed separately as
        // the last argument.
        own->setClipRange (clip->sourceStart, clip->trimmed ? clip->duration : -1.0, clip->resultSourceStart, clip->duration);
        own->setGlobalTuning (processor.getGlobalTuning());
        own->setClipTuning (clip->tuningAmount, clip->tuningKey, clip->tuningScale);
        own->setSourceTunedTake (clip->tuned);
    }

    // The clip now owns the processor, so the returned pointer is valid only as long as the clip
    // keeps it.
    clip->ownProcessor = std::move (own);
    clip->ownsJob = true;
    return clip->ownProcessor.get();
}

void CapturedClipTimeline::mergeClipJobs (TimelineProcessor& clipProcessor)
{
    const auto history = clipProcessor.getClipHistory();
    const auto resultJobId = readAsText (memberValue (history, "resultJobId"));

    juce::var localResult;
    // Takes the first local record of the result's job. An empty job id is not searched for, since
    // it would match a record without one; localResult then stays void and the jobs are still
    // merged.
    if (const auto* results = memberValue (history, "localResults").getArray(); results != nullptr && resultJobId.isNotEmpty())
        for (const auto& result : *results)
            if (readAsText (memberValue (result, "jobId")) == resultJobId)
            {
                localResult = result;
                break;
            }

    processor.recordClipJobs (memberValue (history, "jobs"), localResult);
}
} // namespace qorm
