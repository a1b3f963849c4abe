// Takes: the current clip let go when a new clip begins, the audio thread's stop at
// the next clip, and the processor's clip becoming a timeline clip.
#include "timeline/CapturedClipTimeline.h"

#include "timeline/TimelineSamples.h"

#include <cmath>

namespace qorm
{
// A take begins in prepareNewTake, which remembers the visible clips and the current one and
// raises takeEditPending, and it ends in syncFromProcessor or abandonEmptyRecording, which both
// lower that flag. The sync looks up the timeline clip by the processor's clip id, has makeTake
// add one if none matches, then copies state and audio into it. With the flag up it also splits
// the clips the take covers and records the change for undo; with the flag down it just refreshes
// the clip.
void CapturedClipTimeline::prepareNewTake()
{
    const juce::ScopedLock lock (processor.getTimelineLock());
    clipIdsBeforeTake = visibleClipIds();
    previousClip = currentClip;
    takeEditPending.store (true);
    currentClip = nullptr;
    processor.clearClipJob();
}

int CapturedClipTimeline::clampRecordLength (const juce::AudioPlayHead::PositionInfo& position, int samples,
                                             bool& hitClip) noexcept
{
    // Without a take start or a usable position the block keeps its full length and hitClip stays
    // as the caller left it.
    const auto takeStart = processor.getTakeStartSample();
    if (! takeStart.has_value())
        return samples;
    const auto at = detail::positionSample (position, processor.getPlaybackSampleRate());
    if (! at.has_value())
        return samples;
    return playback.clampTake (*at, *takeStart, samples, hitClip);
}

bool CapturedClipTimeline::holdsClip (const TimelineClip* clip) const noexcept
{
    // Compares addresses and never reads through the pointer, so previousClip can be tested even
    // after its clip has been erased.
    return clip != nullptr && std::any_of (clips.begin(), clips.end(), [clip] (const auto& held) { return held.get() == clip; });
}

TimelineClip& CapturedClipTimeline::makeTake (const TimelineProcessor::ClipFields& fields,
                                              const TimelineProcessor::ClipAudio& audio)
{
    const bool standalone = processor.isPrimaryStandalone();
    auto take = std::make_unique<TimelineClip>();
    take->id = fields.clipId;
    // An import during playback is left out of the check that pauses for missing tuned audio, so
    // playback goes on until updateTuning clears this flag.
    take->awaitingTuning = standalone && fields.importedAudio && (processor.isTimelinePlaying() || playbackWaitsForTuning);

    // A clip that has only a result is as long as its local entry says, else its result.
    if (audio.originalLength <= 0 && audio.processed != nullptr)
    {
        // loadClipFromProcessor fills in a missing duration from original samples alone, so a clip
        // without them needs one here: 96000 result samples at 48000 Hz give 2 seconds.
        const auto local = fields.localClipDuration;
        take->duration = std::isfinite (local) && local > 0.0
                             ? local
                             : audio.processed->getNumSamples() / processor.getPlaybackSampleRate();
    }

    auto& clip = addClip (std::move (take));
    const auto& path = fields.userRecordingFilePath;
    if (standalone && fields.importedAudio && juce::File::isAbsolutePath (path))
        clip.name = juce::File (path).getFileNameWithoutExtension();
    else
        clip.name = "Take " + juce::String (clip.serial);
    return clip;
}

void CapturedClipTimeline::syncFromProcessor()
{
    // In the middle of a transfer the processor holds parts of two clips. A clip with its own
    // processor is loaded from that one in collectClipJobs instead.
    if (processor.isClipTransfer() || processor.isTakeInProgress()
        || (currentClip != nullptr && currentClip->ownProcessor != nullptr))
        return;

    const juce::ScopedLock lock (processor.getTimelineLock());
    const auto fields = processor.getClipFields();
    const auto audio = processor.getClipAudio();
    if (audio.originalLength <= 0 && (audio.processed == nullptr || audio.processed->getNumSamples() <= 0))
        return;

    auto* clip = findClip (fields.clipId);
    if (clip == nullptr)
        clip = &makeTake (fields, audio);
    currentClip = clip;

    if (processor.isPrimaryStandalone() && ! fields.takeStart.has_value())
    {
        // Set before the two copies below, because loadClipFromProcessor marks a clip as placed
        // only if it finds a take start. A placed clip keeps its start; others go to the end of
        // the timeline.
        const auto start = clip->placed ? clip->start : timelineEndSeconds();
        TimelineProcessor::Position position;
        position.setTimeInSeconds (start);
        position.setTimeInSamples (detail::samplesAt (start, processor.getPlaybackSampleRate()));
        processor.setTakeStart (position);
    }

    captureProcessorState (processor, *clip);
    loadClipFromProcessor (processor, *clip);

    // Lowered only after loadClipFromProcessor, which reads the flag to spare an overdub take from
    // being cut at the next clip. The exchange makes the split run once per take, however often
    // this is called.
    if (takeEditPending.exchange (false))
    {
        if (splitCoveredClips (*clip))
        {
            processor.recordClipListChange (clipIdsBeforeTake, visibleClipIds(),
                                            fields.importedAudio ? "Import clip" : "Record clip");
        }
        else
        {
            if (holdsClip (previousClip))
                switchToClip (*previousClip);
            processor.setProcessingNotice ("Could not save the recording edit. The existing takes have been kept.");
        }
        clipIdsBeforeTake = juce::var();
        trimUndoMemory();
    }

    updateTuning();
    rebuildPlaybackPlan();
}

void CapturedClipTimeline::abandonEmptyRecording()
{
    const juce::ScopedLock lock (processor.getTimelineLock());
    // Lowered before switching back, or the next sync would treat the restored clip as a new take
    // and split its neighbours.
    takeEditPending.store (false);
    if (holdsClip (previousClip))
        switchToClip (*previousClip);
    else if (! clips.empty())
        switchToClip (*clips.front());

    processor.setProcessingNotice (processor.isPrimaryStandalone()
                                       ? "No audio was recorded. Your clips have been kept."
                                       : "Move the playhead outside existing audio, or turn on Overdub.");
}
} // namespace qorm
