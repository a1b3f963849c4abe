// The timeline's side of a WAV export: the plan made on the message thread and the clip
// rendering the export thread calls back into.
#include "timeline/BackingTrackData.h"
#include "timeline/CapturedClipTimeline.h"
#include "timeline/TimelineSamples.h"

#include <cmath>

namespace qorm
{
using detail::hasSamples;

namespace
{
// Five milliseconds, turned into frames by renderExportBlock: at 48000 Hz it gives 240.
constexpr double fadeSeconds = 0.005;

bool hasAudio (const TimelineClip::SharedAudio& audio) noexcept
{
    return audio != nullptr && audio->getNumChannels() > 0 && audio->getNumSamples() > 0;
}

// A clip without unprocessed audio exports only when its result alone covers what is heard.
bool resultCoversClip (const TimelineClip& clip, double sampleRate) noexcept
{
    // Tolerance in seconds, so that rounding in the stored times does not reject a result that
    // ends exactly where the clip does.
    constexpr double slack = 1.0e-9;
    // Compares both ranges on the source axis. A clip with sourceStart 2 and duration 3 needs
    // audio up to 5 s, so a result starting at 1.5 s must hold at least 3.5 s, or 168000 samples
    // at 48000 Hz. A blend below 1 fails because part of the original would be heard.
    return clip.blend >= 1.0f && hasAudio (clip.processed) && clip.resultSourceStart <= clip.sourceStart + slack
           && (double) clip.processed->getNumSamples() / sampleRate + clip.resultSourceStart
                  >= clip.sourceStart + clip.duration - slack;
}
} // namespace

// Checks first and fills `plan` last, so a failed call leaves the caller's plan as it was. An
// empty clipId asks for the whole timeline, any other value for that one clip.
juce::Result CapturedClipTimeline::exportPlan (TimelineExportPlan& plan, const juce::String& clipId)
{
    const auto take = processor.getTakeState();
    if (! processor.isPrimaryStandalone() || take.capturing || take.takeStartPending || take.captureStartRequested)
        return juce::Result::fail ("Stop recording before exporting the timeline.");

    const bool clipExport = clipId.isNotEmpty();
    const bool bypassed = processor.isTuningBypassed();
    if (! bypassed)
    {
        bool current = true;
        if (clipExport)
        {
            const juce::ScopedLock lock (processor.getTimelineLock());
            const auto* clip = findClip (clipId);
            // A clip that is missing, hidden or without original audio counts as current here, so
            // the checks further down can refuse it with a message that fits better than a wait
            // for tuning.
            current = clip == nullptr || clip->hidden || ! hasSamples (clip->original) || isTunedAudioCurrent (*clip);
        }
        else
        {
            current = isTuningCurrent (true, false);
        }
        if (! current)
            return juce::Result::fail ("Wait for tuning to finish before exporting.");
    }

    // Held to the end of the method: `selected` points into the clip list, and the lengths and
    // records must all describe the same state of it.
    const juce::ScopedLock lock (processor.getTimelineLock());
    const auto sampleRate = processor.getPlaybackSampleRate();
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return juce::Result::fail ("Choose an audio output before exporting.");

    const TimelineClip* selected = nullptr;
    std::shared_ptr<const BackingTrackData> backing;
    double origin = 0.0, length = 0.0;
    if (clipExport)
    {
        selected = findClip (clipId);
        if (selected == nullptr || selected->hidden)
            return juce::Result::fail ("This clip is no longer available.");
        // A single clip is measured from its own start, so its record begins at sample 0 wherever
        // it sits on the timeline. For the whole timeline `origin` stays 0.
        origin = selected->start;
        length = selected->duration;
    }
    else
    {
        backing = processor.getBackingTrack();
        length = std::max (backing != nullptr ? backing->endSeconds() : 0.0, timelineEndSeconds());
    }

    const auto vocalLane = processor.getVocalLaneSettings();
    // Tested in seconds before any rounding, so neither a non-finite length nor one beyond the
    // frame limit reaches llround.
    if (! std::isfinite (length) || length > (double) maxExportFrames / sampleRate)
        return juce::Result::fail (exportMessages::tooLong);
    const auto lengthSamples = std::llround (sampleRate * length);

    // Where the clips end, as opposed to the whole export. With clips ending at 4 s and a length
    // of 10 s at 48000 Hz, contentEnd is 192000 and lengthSamples 480000.
    int64_t contentEnd = 0;
    if (clipExport)
    {
        contentEnd = std::llround (sampleRate * selected->duration);
    }
    else
    {
        double end = 0.0;
        bool anyPlaced = false;
        for (const auto& clip : clips)
            if (! clip->hidden && clip->placed)
            {
                // The first clip sets the end directly instead of being compared with the initial
                // 0, so clips that all end before zero keep their negative end.
                end = anyPlaced ? std::max (end, clip->start + clip->duration) : clip->start + clip->duration;
                anyPlaced = true;
            }
        contentEnd = anyPlaced ? std::llround (sampleRate * end) : 0;
    }

    std::function<void (juce::AudioBuffer<float>&, int64_t)> renderBacking;
    if (backing != nullptr)
    {
        // The render call passes frame positions without a rate, so the backing data must already
        // be at the playback rate.
        if (backing->sampleRate != sampleRate)
            return juce::Result::fail ("Wait for the backing track to finish preparing.");
        // The lambda shares ownership of the backing data and copies the volume, so replacing the
        // track or moving its fader later does not alter this export.
        renderBacking = [backing, volume = processor.getBackingTrackVolume()] (juce::AudioBuffer<float>& block, int64_t start)
        { backing->render (block, start, nullptr, volume); };
    }

    std::vector<TimelineExportClip> records;
    for (const auto& clip : clips)
    {
        // Written as a negated comparison so that a NaN duration is skipped along with zero and
        // negative ones.
        if (clip->hidden || ! clip->placed || ! (clip->duration > 0.0) || (clipExport && clip->id != clipId))
            continue;
        // One clip that cannot be rendered fails the whole plan, rather than leaving a silent gap
        // in the file.
        if (! hasAudio (clip->original) && ! resultCoversClip (*clip, sampleRate))
            return juce::Result::fail ("A clip's audio is unavailable. Reload it before exporting the timeline.");

        TimelineExportClip record;
        record.clipId = clip->id;
        record.audioRevision = clip->audioRevision;
        // Both edges are rounded from positions in seconds, not from a rounded length, so clips
        // that meet on the timeline meet on the same sample in the export.
        record.startSample = std::llround ((clip->start - origin) * sampleRate);
        record.endSample = std::llround ((clip->start - origin + clip->duration) * sampleRate);
        record.sourceStartSample = std::llround (clip->sourceStart * sampleRate);
        record.processedStartSample = std::llround (clip->resultSourceStart * sampleRate);
        record.contentEndSamples = contentEnd;
        // Without a result there is nothing to blend towards, whatever value the clip has stored.
        record.blend = hasSamples (clip->processed) ? clip->blend : 0.0f;
        // Left null when tuning is bypassed, absent or of zero strength; renderExportBlock then
        // reads the clip's original audio.
        if (! bypassed && clip->tuned != nullptr && clip->tunedWith.has_value() && clip->tunedWith->strength() > 0.0f)
            record.tuned = clip->tuned;
        records.push_back (std::move (record));
    }

    // The length test also catches times that round to nothing: 0.00001 s at 48000 Hz is 0.48
    // samples, which becomes 0.
    if ((records.empty() && backing == nullptr) || lengthSamples <= 0)
        return juce::Result::fail (exportMessages::nothingToExport);

    plan.sampleRate = sampleRate;
    plan.vocalLane = vocalLane;
    plan.clipExport = clipExport;
    plan.lengthSamples = lengthSamples;
    plan.contentEndSamples = contentEnd;
    plan.renderBacking = std::move (renderBacking);
    // Captures `this`, so the timeline must outlive the plan. The records hold ids and revisions
    // instead of clip pointers, because clips may change between blocks.
    plan.renderClips = [this, records = std::move (records), sampleRate] (juce::AudioBuffer<float>& block, int64_t start,
                                                                          juce::Thread& job)
    { return renderExportBlock (block, start, job, records, sampleRate); };
    return juce::Result::ok();
}

juce::Result CapturedClipTimeline::renderExportBlock (juce::AudioBuffer<float>& block, int64_t blockStart, juce::Thread& job,
                                                      const std::vector<TimelineExportClip>& records, double sampleRate)
{
    const auto& section = processor.getTimelineLock();
    // Only tries the lock, so the message thread never waits on an export.
    while (! section.tryEnter())
    {
        if (job.threadShouldExit())
            return juce::Result::fail (exportMessages::cancelled);
        job.wait (1);
    }
    // tryEnter has no scoped form here, so this guard gives the lock back on each return below.
    const struct Release
    {
        const juce::CriticalSection& held;
        ~Release() { held.exit(); }
    } release { section };

    // The records hold sample positions worked out at the planned rate, which would name other
    // times at a new one.
    if (processor.getPlaybackSampleRate() != sampleRate)
        return juce::Result::fail ("The audio settings changed. Export the timeline again.");

    // At least one frame, so a very low rate cannot produce a fade of zero length.
    const auto fade = std::max ((int) std::lround (fadeSeconds * sampleRate), 1);
    const auto blockEnd = blockStart + block.getNumSamples();
    const juce::AudioBuffer<float> none;
    for (const auto& record : records)
    {
        // Ranges are half open: a clip ending at sample 512 has nothing in a block that starts at
        // 512.
        if (record.endSample <= blockStart || record.startSample >= blockEnd)
            continue;
        const auto* clip = findClip (record.clipId);
        // The clip is looked up again for each block, since the lock is free between blocks and
        // the clip may have been removed or given other audio since the plan.
        if (clip == nullptr || clip->audioRevision != record.audioRevision)
            return juce::Result::fail ("The clip audio changed. Export the timeline again.");
        const auto& source = record.tuned != nullptr ? *record.tuned : clip->original != nullptr ? *clip->original : none;
        mixExportClip (block, blockStart, record, source, clip->processed != nullptr ? *clip->processed : none, fade);
    }
    return juce::Result::ok();
}
} // namespace qorm
