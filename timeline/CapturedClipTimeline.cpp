/*
 * Keeps the list of clip records and turns the visible, placed ones into the plan that the audio
 * thread plays. rebuildPlaybackPlan reads the records under the timeline lock, converts their
 * times to samples and hands audio pointers and settings to playback. The two render methods at
 * the end never touch the clip list; they work from playback, atomics and the processor's block
 * state. Hidden clips stay in the list so that undo can show them again. Pruning erases those that
 * nothing refers to, and trimUndoMemory drops undo entries until the audio of the rest fits the
 * limit.
 */
#include "timeline/CapturedClipTimeline.h"

#include "timeline/TimelineSamples.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
using detail::hasSamples;
using detail::samplesAt;

namespace
{
constexpr int timerIntervalMs = 100;

// The cast widens the product to 64 bits, so long buffers cannot overflow int. Two channels of
// 48000 samples count as 384000 bytes, and null counts as 0.
int64_t audioBytes (const TimelineClip::SharedAudio& audio) noexcept
{
    return audio != nullptr ? 4 * (int64_t) audio->getNumChannels() * audio->getNumSamples() : 0;
}
} // namespace

CapturedClipTimeline::CapturedClipTimeline (TimelineProcessor& owner) : processor (owner)
{
    startTimer (timerIntervalMs);
}

CapturedClipTimeline::~CapturedClipTimeline()
{
    // Stopped before any member goes, since a callback would otherwise reach a half-destroyed
    // timeline.
    stopTimer();
    // Its destructor cancels the request and waits for the thread.
    tuningWorker.reset();
}

TimelineClip& CapturedClipTimeline::addClip (std::unique_ptr<TimelineClip> clip)
{
    jassert (clip != nullptr);
    // Incremented before use: from a counter of 0 the first clip gets 1, apart from the 0 that a
    // default playback key holds.
    clip->serial = ++nextTake;
    clips.push_back (std::move (clip));
    // The record lives on the heap, so this reference survives growth of the vector and ends when
    // the clip is erased.
    return *clips.back();
}

bool CapturedClipTimeline::canAddClip() const
{
    const auto counted = std::count_if (clips.begin(), clips.end(), [] (const auto& clip) {
        return ! clip->hidden || clip->ownProcessor != nullptr;
    });
    return counted < clipLimit;
}

juce::var CapturedClipTimeline::visibleClipIds() const
{
    juce::Array<juce::var> ids;
    for (const auto& clip : clips)
        if (! clip->hidden)
            ids.add (clip->id);
    return ids;
}

TimelineClip* CapturedClipTimeline::findClip (const juce::String& clipId) const
{
    for (const auto& clip : clips)
        if (clip->id == clipId)
            return clip.get();
    return nullptr;
}

double CapturedClipTimeline::timelineEndSeconds() const
{
    double end = 0.0;
    for (const auto& clip : clips)
        if (! clip->hidden && clip->placed)
            end = std::max (end, clip->start + clip->duration);
    return end;
}

double CapturedClipTimeline::sourceExtentSeconds (const TimelineClip& clip)
{
    double extent = clip.original != nullptr ? clip.original->getNumSamples() / clip.sampleRate : 0.0;
    // A result may reach past the unprocessed audio: 10 s of original with a 4 s result that
    // begins at 8 s gives 12 s.
    if (hasSamples (clip.processed))
        extent = std::max (extent, clip.processed->getNumSamples() / clip.sampleRate + clip.resultSourceStart);
    return extent;
}

// Taking the minimum over all later clips finds the nearest one in any list order. A clip at 2 s
// lasting 5 s, with others at 4 s and 6 s, is cut to 2 s. Clips that start at the same time or
// earlier have no effect.
void CapturedClipTimeline::clampToNextClip (TimelineClip& clip) const
{
    for (const auto& other : clips)
        if (other.get() != &clip && ! other->hidden && other->placed && other->start > clip.start)
            clip.duration = std::min (clip.duration, other->start - clip.start);
}

SourceTuningSettings CapturedClipTimeline::effectiveTuning (const TimelineClip& clip) const
{
    if (clip.tuningAmount >= 0.0f)
        return { clip.tuningAmount, clip.tuningKey, clip.tuningScale };
    return processor.getGlobalTuning();
}

// Hidden and transient together mark a clip kept only for undo. It still has to stay while it owns
// a processor, is current, is named by an undo entry, or has pieces waiting for its result.
bool CapturedClipTimeline::isRemovable (const TimelineClip& clip, const WorkspaceUndoHistory* history) const
{
    if (! clip.hidden || ! clip.transient || clip.ownProcessor != nullptr || &clip == currentClip)
        return false;
    if (history != nullptr && history->isReferenced (clip.id))
        return false;
    // The test for an empty pendingParent keeps clips that wait for nothing from matching a clip
    // whose id is empty.
    return std::none_of (clips.begin(), clips.end(), [&clip] (const auto& other) {
        return other->pendingParent.isNotEmpty() && other->pendingParent == clip.id;
    });
}

void CapturedClipTimeline::pruneRemovableClips()
{
    const juce::ScopedLock lock (processor.getTimelineLock());
    const auto history = processor.getTimelineUndoHistory();

    // Decided for every clip before any goes, so removal order cannot matter.
    std::vector<bool> removable;
    removable.reserve (clips.size());
    for (const auto& clip : clips)
        removable.push_back (isRemovable (*clip, history.get()));
    eraseClips (removable);
}

// The flags run parallel to clips and must be as many. Only previousClip is cleared here; pruning
// never marks the current clip, because isRemovable refuses it.
void CapturedClipTimeline::eraseClips (const std::vector<bool>& erase)
{
    ClipList kept;
    kept.reserve (clips.size());
    for (size_t i = 0; i < clips.size(); ++i)
    {
        if (! erase[i])
            kept.push_back (std::move (clips[i]));
        else if (clips[i].get() == previousClip)
            previousClip = nullptr;
    }
    // After the swap the erased records are in kept, so they are destroyed when it goes out of
    // scope.
    clips.swap (kept);
}

void CapturedClipTimeline::trimUndoMemory()
{
    const juce::ScopedLock lock (processor.getTimelineLock());
    const auto history = processor.getTimelineUndoHistory();

    // Each round prunes, measures and drops at most one undo entry. The clips that entry held are
    // freed by the prune at the start of the next round.
    for (;;)
    {
        pruneRemovableClips();
        if (clips.empty())
            return;

        int64_t held = 0;
        // A buffer shared by two hidden clips is counted for both, so the sum can be higher than
        // the memory in use.
        for (const auto& clip : clips)
            if (clip->hidden && clip->transient && clip->ownProcessor == nullptr)
                held += audioBytes (clip->original) + audioBytes (clip->processed);
        if (held <= undoAudioLimitBytes)
            return;

        // Dropping the oldest entries lets go of the hidden clips only they named.
        if (history == nullptr || ! history->dropOldestEntry())
            return;
    }
}

void CapturedClipTimeline::rebuildPlaybackPlan()
{
    const juce::ScopedLock lock (processor.getTimelineLock());

    CapturedClipPlayback::Plan plan;
    plan.sampleRate = processor.getPlaybackSampleRate();
    plan.timelineEndSample = samplesAt (timelineEndSeconds(), plan.sampleRate);
    plan.overdub = overdub.load();

    const bool bypassed = processor.isTuningBypassed();
    for (const auto& clip : clips)
    {
        if (clip->hidden || ! clip->placed)
            continue;

        CapturedClipPlayback::PlaybackClip entry;
        entry.key = clip->serial;
        // Tuned audio made with zero strength is passed over for the original. Whether the tuned
        // copy is still current is not asked here; tuningPending below covers that for awaiting
        // clips.
        const bool playTuned = ! bypassed && clip->tuned != nullptr && clip->tunedWith.has_value()
                               && clip->tunedWith->strength() > 0.0f;
        entry.original = playTuned ? clip->tuned : clip->original;
        entry.processed = hasSamples (clip->processed) ? clip->processed : nullptr;
        entry.startSample = samplesAt (clip->start, plan.sampleRate);
        // The end is converted from its own time, not from a rounded length, so two clips that
        // meet at one time share the same boundary sample.
        entry.endSample = samplesAt (clip->start + clip->duration, plan.sampleRate);
        entry.sourceOffset = samplesAt (clip->sourceStart, plan.sampleRate);
        entry.processedOffset = samplesAt (clip->resultSourceStart, plan.sampleRate);
        entry.timelineEndSample = plan.timelineEndSample;
        entry.blend = clip->blend;
        entry.live = clip.get() == currentClip;

        // With tuning bypassed the original plays, so there is nothing to wait for.
        entry.tuningPending = clip->awaitingTuning && ! bypassed && ! isTunedAudioCurrent (*clip);
        plan.clips.push_back (std::move (entry));
    }

    // The plan holds its own references to the audio, so a record can change or be erased while an
    // older plan is still being rendered.
    playback.setPlan (std::move (plan));
}

void CapturedClipTimeline::renderPlayback (juce::AudioBuffer<float>& block,
                                           const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    const auto blockStart = detail::positionSample (position, processor.getPlaybackSampleRate());
    if (! blockStart.has_value())
        return;

    const auto host = processor.takePlayheadBlock();
    // In overdub the take's range is skipped while it records and until its edit is settled, so
    // older clips are not laid over it. A take that began at sample 48000 with 9600 recorded skips
    // up to 57600. A length of 0 skips nothing, and offline rendering always passes 0.
    const bool skipTake = ! host.offline && overdub.load() && (host.recording || takeEditPending.load());
    playback.renderAtPlayhead (block, *blockStart, host.liveBlend, ! host.recording || host.offline,
                               host.gainResetRequested, host.takeStartSample, skipTake ? host.recordedSamples : 0);
}

void CapturedClipTimeline::renderTimeline (juce::AudioBuffer<float>& block, int64_t position, float liveBlend,
                                           bool resetRamps) noexcept
{
    playback.renderTimeline (block, position, liveBlend, resetRamps);
}
} // namespace qorm
