// Clip edits from the timeline views and from undo and redo, each behind its guards.
#include "timeline/CapturedClipTimeline.h"

#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "core/WorkspaceSnapshots.h"
#include "timeline/TimelineSamples.h"

#include <cmath>

namespace qorm
{
namespace
{
const juce::String stopRecordingBeforeMoving { "Stop recording before moving or trimming clips." };
const juce::String stopRecordingBeforeSelecting { "Stop recording before selecting another take." };
const juce::String stopRecordingBeforeRemoving { "Stop recording before removing a take." };
const juce::String finishReviewing { "Finish reviewing this change first." };
const juce::String clipUnavailable { "This clip is no longer available." };
const juce::String takeUnavailable { "This take is unavailable." };
const juce::String waitForClipJob { "Wait for this clip's processing to finish." };
const juce::String waitForTakeJob { "Wait for this take's processing to finish before removing it." };
const juce::String clipChanged { "The clip changed. Try the edit again." };
const juce::String keepWithinAudio { "Keep the clip within its recorded audio." };
const juce::String moveIntoEmptyPart { "Move the clip into an empty part of the timeline." };

// At 192000 Hz this start is 1.92e12 samples, far inside the range of int64_t.
constexpr double latestStartSeconds = 10000000.0;

bool isUsableRate (double rate) noexcept { return std::isfinite (rate) && rate > 0.0; }

bool near (double a, double b, double tolerance) noexcept { return std::abs (a - b) <= tolerance; }

// Returns false every time, so a guard can set its message and leave in one statement.
bool refuse (juce::String& error, const juce::String& message)
{
    error = message;
    return false;
}

ClipTrimState trimStateOf (const TimelineClip& clip) { return { clip.start, clip.sourceStart, clip.duration, clip.trimmed }; }

// True while a result for the clip is still to come, from its own processor or from the parent it
// was split from.
bool waitsForJob (const TimelineClip& clip) { return clip.ownProcessor != nullptr || clip.pendingParent.isNotEmpty(); }

// Seconds and samples are stored side by side and must agree: 1.5 s at 48000 Hz is written with
// 72000 samples. A state without the position node is left as it is.
void setPosition (juce::ValueTree tree, double seconds, double rate)
{
    if (! tree.isValid())
        return;
    tree.setProperty ("timeInSeconds", seconds, nullptr);
    tree.setProperty ("timeInSamples", (juce::int64) detail::samplesAt (seconds, rate), nullptr);
}

// The clip's saved state placed at the requested range; false when it cannot be read.
bool placeSavedState (juce::MemoryBlock& savedState, const ClipTrimState& to, double rate)
{
    const auto xml = readBinaryXml (savedState);
    if (xml == nullptr)
        return false;
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return false;
    tree.setProperty ("standaloneClipSourceStart", to.sourceStart, nullptr);
    // A duration of -1 says the clip is untrimmed, while endPos still gets the real end. A 3 s
    // clip placed at 10 s runs from 10 to 13.
    tree.setProperty ("standaloneClipViewDuration", to.trimmed ? to.duration : -1.0, nullptr);
    setPosition (tree.getChildWithName ("startPos"), to.start, rate);
    setPosition (tree.getChildWithName ("endPos"), to.start + to.duration, rate);
    const auto written = tree.createXml();
    if (written == nullptr)
        return false;
    // The new state is built apart and moved in last, so every earlier return leaves savedState
    // untouched.
    juce::MemoryBlock block;
    writeBinaryXml (*written, block);
    savedState = std::move (block);
    return true;
}
} // namespace

// A hidden match ends the search with null, so callers treat a removed clip like one that does not
// exist.
TimelineClip* CapturedClipTimeline::findVisibleClip (int64_t serial) const
{
    for (const auto& clip : clips)
        if (clip->serial == serial)
            return clip->hidden ? nullptr : clip.get();
    return nullptr;
}

// Goes by the order of the list, not by place on the timeline.
TimelineClip* CapturedClipTimeline::lastVisibleClip() const
{
    for (auto it = clips.rbegin(); it != clips.rend(); ++it)
        if (! (*it)->hidden)
            return it->get();
    return nullptr;
}

// All checks come before the first change to the clip. Then the saved state, the record, the
// processor and the undo history are updated in that order under one lock, so they describe the
// same range.
bool CapturedClipTimeline::moveOrTrimClip (int64_t serial, const ClipTrimState& seen, const ClipTrimState& requested,
                                           juce::String& error)
{
    if (! processor.isPrimaryStandalone())
        return false;
    const auto take = processor.getTakeState();
    if (take.holdsClipEdits())
        return refuse (error, stopRecordingBeforeMoving);
    if (processor.hasClipActivity())
        return refuse (error, finishReviewing);
    // A settings gesture still open becomes its own step, apart from the move.
    processor.closeOpenWorkspaceEdit();
    // Brings the current clip's record up to date before it is compared with what the view saw.
    syncFromProcessor();

    ClipTrimState before;
    juce::String clipId;
    {
        const juce::ScopedLock lock (processor.getTimelineLock());
        auto* clip = findVisibleClip (serial);
        if (clip == nullptr)
            return refuse (error, clipUnavailable);
        if (waitsForJob (*clip))
            return refuse (error, waitForClipJob);

        const auto rate = isUsableRate (processor.getPlaybackSampleRate()) ? processor.getPlaybackSampleRate() : clip->sampleRate;
        // Just over half a sample: about 10.6 microseconds at 48000 Hz, where a sample lasts 20.8.
        // A time rounded to the nearest sample still matches, while one a whole sample off does
        // not.
        const auto u = 0.51 / rate;
        before = trimStateOf (*clip);
        // The view may have drawn an older state; applying its request to a range that has since
        // changed would undo the newer edit.
        if (! seen.approximatelyEquals (before, u))
            return refuse (error, clipChanged);

        const auto& r = requested;
        const bool finite = std::isfinite (r.start) && std::isfinite (r.sourceStart) && std::isfinite (r.duration);
        // The clip keeps at least one sample and must end within its audio. With 10 s of audio, a
        // source start of 4 s allows a duration of 6 s but not 6.1 s. The finite test comes first
        // so that NaN or infinity is refused.
        bool inside = finite && r.start >= 0.0 && r.start <= latestStartSeconds && r.sourceStart >= 0.0
                      && r.duration >= 1.0 / rate && r.sourceStart + r.duration <= sourceExtentSeconds (*clip) + u;
        // An untrimmed clip can be moved, not trimmed; a trimmed one may become whole
        // again, which is how its first trim is undone.
        if (inside && ! r.trimmed)
            inside = r.sourceStart == 0.0 && (clip->trimmed || near (r.duration, clip->duration, u));
        if (! inside)
            return refuse (error, keepWithinAudio);

        // Clips may touch but not overlap. Beside a clip from 5 s to 8 s, a request for 2 s to 5 s
        // passes and one for 2 s to 5.5 s is refused. Hidden and unplaced clips do not block.
        for (const auto& other : clips)
            if (other.get() != clip && ! other->hidden && other->placed && r.start < other->start + other->duration - u
                && r.start + r.duration > other->start + u)
                return refuse (error, moveIntoEmptyPart);

        // A change below a tenth of a sample succeeds without touching the clip or adding an undo
        // step.
        const auto noOp = 0.1 / rate;
        if (near (r.start, clip->start, noOp) && near (r.sourceStart, clip->sourceStart, noOp)
            && near (r.duration, clip->duration, noOp) && r.trimmed == clip->trimmed)
            return true;

        // The step that can still fail runs before any field of the record changes.
        if (! placeSavedState (clip->savedState, r, rate))
            return false;
        clip->start = r.start;
        clip->sourceStart = r.sourceStart;
        clip->duration = r.duration;
        clip->trimmed = r.trimmed;
        clipId = clip->id;
        // The processor holds the current clip's range as well; left at the old one, the next sync
        // would copy it back over this edit.
        if (clip == currentClip)
            processor.placeCurrentClip (r.sourceStart, r.trimmed ? r.duration : -1.0, r.start, r.start + r.duration);

        // Compared with the range saved earlier, because the record already holds the new one. A
        // start that goes from 3 s to 5 s with the rest equal is labelled a move; a different
        // source start, duration or trimmed flag makes it a trim.
        const bool moved = near (r.sourceStart, before.sourceStart, u) && near (r.duration, before.duration, u)
                           && r.trimmed == before.trimmed;
        if (const auto history = processor.getTimelineUndoHistory())
        {
            WorkspaceHistoryEntry entry;
            entry.kind = WorkspaceUndoHistory::clipPlacement;
            entry.key = clipId;
            entry.label = moved ? "Move clip" : "Trim clip";
            entry.before = before.toJson();
            entry.after = r.toJson();
            history->record (std::move (entry));
        }
    }

    // The lock has been released here; refreshViews takes it again for the new plan.
    processor.notifyHostStateChanged();
    refreshViews();
    return true;
}

bool CapturedClipTimeline::selectTake (int64_t serial, juce::String& error)
{
    const auto take = processor.getTakeState();
    // Armed capture that has not been asked to start does not block selecting, though it does
    // block removing a take.
    if (take.capturing || take.takeStartPending || take.captureStartRequested)
        return refuse (error, stopRecordingBeforeSelecting);
    if (processor.hasClipActivity())
        return refuse (error, finishReviewing);

    auto* clip = findVisibleClip (serial);
    if (clip == nullptr)
        return refuse (error, takeUnavailable);
    if (clip == currentClip)
        return true;

    processor.closeOpenWorkspaceEdit();
    // Saves the outgoing clip's state and audio in its record before switchToClip replaces them in
    // the processor.
    syncFromProcessor();
    // Syncing may have dropped hidden clips, never a visible one: the record still stands.
    switchToClip (*clip);
    return true;
}

bool CapturedClipTimeline::removeTake (int64_t serial, juce::String& error)
{
    const auto take = processor.getTakeState();
    if (take.capturing || take.takeStartPending || take.captureArmed || take.captureStartRequested)
        return refuse (error, stopRecordingBeforeRemoving);
    if (processor.hasClipActivity())
        return refuse (error, finishReviewing);

    auto* clip = findVisibleClip (serial);
    if (clip == nullptr)
        return false;
    // Only a processor of its own blocks removal; a piece still waiting for its parent's result
    // can go.
    if (clip->ownProcessor != nullptr)
        return refuse (error, waitForTakeJob);

    syncFromProcessor();
    // Read after the sync, which can add the processor's clip to the list, and before the clip is
    // hidden, so the undo step gets the true earlier list.
    const auto idsBefore = visibleClipIds();
    {
        const juce::ScopedLock lock (processor.getTimelineLock());
        if (processor.isPrimaryStandalone())
            processor.stopPlayback();
        // The record and its audio stay in the list, which lets undo show the clip again.
        clip->hidden = true;
        clip->transient = true;
        if (clip == currentClip)
        {
            // isRemovable refuses the current clip, so a hidden one left here could not be freed.
            currentClip = nullptr;
            if (auto* next = lastVisibleClip())
            {
                switchToClip (*next);
            }
            else
            {
                prepareNewTake();
                processor.resetToEmptyClip();
            }
        }
    }

    // Ends the skipping of the take's range in renderPlayback.
    takeEditPending = false;
    processor.recordClipListChange (idsBefore, visibleClipIds(), "Delete clip");
    // Has to follow the recording of the step: the step names the hidden clip, and without that
    // reference pruning would erase it at once. The clip pointer must not be used after this call.
    trimUndoMemory();
    processor.notifyHostStateChanged();
    refreshViews();
    return true;
}

bool CapturedClipTimeline::restoreClipList (const juce::var& leaving, const juce::var& target, juce::String& error)
{
    const auto leavingIds = textElements (leaving), targetIds = textElements (target);
    // Every id in both lists is checked before anything changes, so one missing or busy clip
    // refuses the whole step.
    for (const auto* ids : { &leavingIds, &targetIds })
        for (const auto& id : *ids)
        {
            const auto* clip = findClip (id);
            if (clip == nullptr)
                return refuse (error, clipUnavailable);
            if (waitsForJob (*clip))
                return refuse (error, waitForClipJob);
        }

    syncFromProcessor();
    {
        const juce::ScopedLock lock (processor.getTimelineLock());
        if (processor.isPrimaryStandalone())
            processor.stopPlayback();

        // Ids are looked up again because the sync may have dropped hidden clips, which would
        // leave earlier pointers dangling.
        for (const auto& id : leavingIds)
            if (auto* clip = findClip (id))
            {
                clip->hidden = true;
                clip->transient = true;
                if (clip == currentClip)
                    currentClip = nullptr;
            }
        // Showing comes after hiding, so a clip named in both lists ends up visible.
        for (const auto& id : targetIds)
            if (auto* clip = findClip (id))
            {
                clip->hidden = false;
                clip->transient = false;
                currentClip = nullptr;
            }

        // The last target is selected. With no targets the current clip stays if it was not
        // hidden, and otherwise the last visible clip takes over.
        auto* chosen = targetIds.isEmpty() ? currentClip : findClip (targetIds[targetIds.size() - 1]);
        if (chosen == nullptr)
            chosen = lastVisibleClip();
        if (chosen != nullptr)
        {
            switchToClip (*chosen);
        }
        else
        {
            prepareNewTake();
            processor.resetToEmptyClip();
        }
    }

    takeEditPending = false;
    processor.notifyHostStateChanged();
    refreshViews();
    return true;
}

bool CapturedClipTimeline::restoreClipSettings (const juce::String& clipId, const juce::var& leaving,
                                                const juce::var& target, juce::String& error)
{
    auto* clip = findClip (clipId);
    if (clip == nullptr || clip->hidden)
        return refuse (error, clipUnavailable);
    if (clip->ownProcessor != nullptr)
        return refuse (error, waitForClipJob);

    if (clip == currentClip)
    {
        // The processor holds the current clip's live settings, so they are changed there and the
        // sync copies them into the record.
        processor.applyClipSnapshot (leaving, target);
        syncFromProcessor();
    }
    else
    {
        const juce::ScopedLock lock (processor.getTimelineLock());
        // A snapshot that cannot be applied returns before the record's fields change, and error
        // keeps its text.
        if (! applyHistorySnapshot (clip->savedState, leaving, target))
            return false;
        // Only settings that differ between the two snapshots are copied, so a value this step did
        // not touch keeps its later changes.
        const auto changed = [&] (const char* key) {
            return ! jsonEquals (memberValue (leaving, key), memberValue (target, key));
        };
        const auto numberOr = [&] (const char* key, double fallback) {
            const auto& value = memberValue (target, key);
            return isNumber (value) ? (double) value : fallback;
        };
        // A missing amount becomes -1, which makes effectiveTuning use the global tuning. Going
        // from 0.5 back to a snapshot without the key therefore removes the clip's own tuning.
        if (changed ("standaloneClipTuning"))
            clip->tuningAmount = (float) numberOr ("standaloneClipTuning", -1.0);
        if (changed ("standaloneClipTuningKey"))
            clip->tuningKey = (int32_t) numberOr ("standaloneClipTuningKey", 0.0);
        if (changed ("standaloneClipTuningScale"))
        {
            const auto& scale = memberValue (target, "standaloneClipTuningScale");
            clip->tuningScale = scale.isString() ? scale.toString() : juce::String ("chromatic");
        }
        if (changed ("blend"))
            clip->blend = (float) numberOr ("blend", 1.0);
    }

    // Runs before the views refresh because changed tuning can make the clip's tuned audio
    // outdated.
    updateTuning();
    refreshViews();
    return true;
}

void CapturedClipTimeline::refreshViews()
{
    // The plan goes first, so playback already matches the records when the views are told to
    // refresh.
    rebuildPlaybackPlan();
    processor.refreshTimelineViews();
}
} // namespace qorm
