// The work that finishes in the background, taken in every 100 ms, and the one plain
// value the timeline views draw.
#include "timeline/CapturedClipTimeline.h"

#include "timeline/TimelineSamples.h"

#include <algorithm>

namespace qorm
{
using detail::hasSamples;

namespace
{
// The timer path moves tuning along and takes finished jobs from the clips' own processors back
// into their clips; the playback plan and the views are renewed here only when a job was
// collected. The drawing path, describe, first syncs the processor's clip and then builds a
// snapshot by value under the timeline lock, so views hold no pointers into the clip list. During
// a recording it adds a live entry and shows covered clips as already split, without touching the
// clips themselves.
constexpr const char* lane = "Recorded takes";

int lengthOf (const TimelineClip::SharedAudio& audio) noexcept { return audio != nullptr ? audio->getNumSamples() : 0; }

// The parts of an entry outside [from, to), its source span scaled with them.
void addPartsOutside (const ClipTimelineEntry& entry, double from, double to, std::vector<ClipTimelineEntry>& out)
{
    const auto end = entry.start + entry.duration;
    // Source seconds per timeline second, with 1 standing in for an empty entry. An entry at 2 s
    // lasting 6 s, with source start 1 and span 6, cut by [4, 5) leaves 2 to 4 with span 2, and 5
    // to 8 with source start 4 and span 3. An entry wholly inside the range leaves nothing.
    const auto f = entry.duration > 0.0 ? entry.sourceSpan / entry.duration : 1.0;
    if (entry.start < from)
    {
        // The entry must overlap the range, as describe checks first: for one that ends before
        // from, this part would be longer than the entry itself.
        auto left = entry;
        left.duration = from - entry.start;
        left.sourceSpan = left.duration * f;
        out.push_back (std::move (left));
    }
    if (end > to)
    {
        auto right = entry;
        right.start = to;
        right.sourceStart = entry.sourceStart + (to - entry.start) * f;
        right.duration = end - to;
        right.sourceSpan = right.duration * f;
        out.push_back (std::move (right));
    }
}
} // namespace

void CapturedClipTimeline::timerCallback()
{
    const juce::ScopedLock lock (processor.getTimelineLock());
    // The take's clip is not settled until the message thread has taken it in.
    const auto take = processor.getTakeState();
    if (currentClip != nullptr && (take.capturing || take.takeEndPending || take.captureStarted || take.captureStopped))
        return;

    processor.pollBackingTrackImport();
    updateTuning();
    if (! collectClipJobs())
        return;

    // Hidden clips read back from a saved tree go once the jobs they waited for are done.
    std::vector<bool> done;
    // One flag per clip, in the order of clips. The current clip is kept even when hidden, since
    // currentClip still points at it.
    done.reserve (clips.size());
    for (const auto& clip : clips)
        done.push_back (clip->hidden && ! clip->transient && clip->ownProcessor == nullptr && clip.get() != currentClip);
    eraseClips (done);

    processor.notifyHostStateChanged();
    if (auto* editor = processor.getJobEditorView())
    {
        editor->doUpdateAccountInfo (false, true);
        editor->requestAudioRecovery (false, juce::var());
    }
    rebuildPlaybackPlan();
    processor.refreshTimelineViews();
}

bool CapturedClipTimeline::collectClipJobs()
{
    // Collecting may sync or prune, so the clips are taken first and looked up again.
    std::vector<TimelineClip*> owners;
    for (const auto& clip : clips)
        if (clip->ownProcessor != nullptr)
            owners.push_back (clip.get());

    bool collected = false;
    for (auto* clip : owners)
    {
        // An earlier turn of this loop may have erased this clip, so holdsClip has to come before
        // anything is read through the pointer.
        if (! holdsClip (clip) || clip->ownProcessor == nullptr)
            continue;
        auto& q = *clip->ownProcessor;
        processor.shareAccountContext (q, false);
        // Read before mergeClipJobs, so a job found finished here is merged once more before its
        // processor is released.
        const auto stage = q.getJobStage();
        const bool busy = stage.running || stage.stage != 0;
        mergeClipJobs (q);
        if (clip == currentClip)
            processor.mirrorClipProcessorJob (q);
        if (busy || ! clip->ownsJob || q.isJobWorkPending())
            continue;

        // Everything needed from q is copied out before the reset below destroys it. The switch
        // comes last: with ownProcessor gone, switchToClip skips its own capture and puts the
        // collected audio into the main processor.
        captureProcessorState (q, *clip);
        loadClipFromProcessor (q, *clip);
        inheritParentResult (*clip);
        clip->ownsJob = false;
        clip->ownProcessor.reset();
        if (clip == currentClip)
            switchToClip (*clip);
        collected = true;
    }
    return collected;
}

ClipTimelineSnapshot CapturedClipTimeline::describe()
{
    // Runs before anything is read, so a take that has just ended already appears as a clip in
    // this snapshot.
    syncFromProcessor();

    ClipTimelineSnapshot snapshot;
    snapshot.available = true;
    snapshot.transport = processor.getTimelineTransport();

    const juce::ScopedLock lock (processor.getTimelineLock());
    const auto take = processor.getTakeState();
    const auto fields = processor.getClipFields();
    const bool editing = processor.isPrimaryStandalone() && ! take.holdsClipEdits() && ! processor.hasClipActivity();

    for (const auto& clip : clips)
    {
        if (clip->hidden || ! clip->placed)
            continue;
        ClipTimelineEntry entry;
        entry.key = clip->serial;
        entry.clipId = clip->id;
        entry.name = clip->name;
        entry.laneLabel = lane;
        entry.waveformKey = clip->id + ":" + clip->sourcePath;
        entry.voiceLabel = clip->voiceLabel;
        entry.start = clip->start;
        entry.duration = clip->duration;
        entry.sourceStart = clip->sourceStart;
        // One timeline second uses one source second, so addPartsOutside works with a factor of 1
        // for these entries.
        entry.sourceSpan = clip->duration;
        entry.resultSourceStart = clip->resultSourceStart;
        entry.processedLength = lengthOf (clip->processed) / clip->sampleRate;
        entry.sourceExtent = sourceExtentSeconds (*clip);
        entry.trimmed = clip->trimmed;
        entry.isCurrent = clip.get() == currentClip;
        entry.hasProcessed = hasSamples (clip->processed);
        entry.hasSource = hasSamples (clip->original);
        if (clip->ownProcessor != nullptr)
        {
            const auto stage = clip->ownProcessor->getJobStage();
            entry.jobStage = stage.stage;
            entry.jobStageTime = stage.startSeconds * 1000.0;
        }
        // clip->blend dates from the clip's last load, while the processor has the current clip's
        // present value.
        entry.blend = entry.isCurrent ? fields.liveBlend : clip->blend;
        // A clip with its own processor is locked because collecting the job overwrites its
        // placement fields, which would undo an edit made meanwhile.
        entry.editable = editing && entry.hasSource && clip->duration > 0.0 && clip->ownProcessor == nullptr
                         && clip->pendingParent.isEmpty();
        snapshot.entries.push_back (std::move (entry));
    }

    if (take.capturing && fields.takeStart.has_value())
    {
        const auto rate = processor.getPlaybackSampleRate();
        ClipTimelineEntry live;
        live.name = "Recording";
        live.laneLabel = lane;
        live.start = detail::recordStartSeconds (fields.takeStart, rate);
        // Grows with each snapshot: 24000 recorded samples at 48000 Hz draw as half a second.
        live.duration = rate > 0.0 ? (double) take.recordedSamples / rate : 0.0;
        live.sourceSpan = live.duration;
        live.isCurrent = true;
        live.isRecording = true;

        const auto from = live.start, to = live.start + live.duration;
        std::vector<ClipTimelineEntry> shown;
        // Room for the live entry and for the second half of one split clip.
        shown.reserve (snapshot.entries.size() + 2);
        for (auto& entry : snapshot.entries)
        {
            entry.isCurrent = false;
            // The comparisons are strict, so a clip ending at 4 s stays whole beside a take
            // starting at 4 s. An empty take splits nothing. The real split waits for
            // syncFromProcessor.
            if (overdub.load() && to > from && entry.start < to && entry.start + entry.duration > from)
                addPartsOutside (entry, from, to, shown);
            else
                shown.push_back (std::move (entry));
        }
        shown.push_back (std::move (live));
        snapshot.entries.swap (shown);
    }

    // Entries with equal starts are ordered by key, the clip's serial, so they don't swap places
    // between snapshots.
    std::stable_sort (snapshot.entries.begin(), snapshot.entries.end(), [] (const auto& a, const auto& b) {
        return a.start != b.start ? a.start < b.start : a.key < b.key;
    });
    return snapshot;
}
} // namespace qorm
