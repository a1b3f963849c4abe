/*
 * Turns edits into undo steps and plays them back. Begin and end calls nest by depth, and the
 * outermost pair takes a snapshot before and after; the first section that differs decides the
 * kind of entry. Undo and redo peek at an entry, pick its two sides by direction, apply it and
 * mark it applied only on success. The history's applying flag is set meanwhile, so that the
 * restoring calls do not open edits of their own. Clip settings are merged into the present state
 * rather than replacing it.
 */
#include "processor/AudioPluginAudioProcessor.h"
#include "ara/plugin/AraClipSynchronizer.h"

#include "core/JsonValues.h"
#include "core/WorkspaceSnapshots.h"
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
namespace
{
const juce::String stopRecordingMessage { "Stop recording before using Undo or Redo." };
const juce::String finishReviewMessage { "Finish reviewing this change first." };
const juce::String clipUnavailableMessage { "This clip is no longer available." };

bool differs (const juce::var& a, const juce::var& b, const char* key)
{
    return ! jsonEquals (memberValue (a, key), memberValue (b, key));
}

double numberOr (const juce::var& snapshot, const char* key, double fallback)
{
    const auto value = memberValue (snapshot, key);
    return isNumber (value) ? (double) value : fallback;
}

juce::String textOr (const juce::var& snapshot, const char* key, const juce::String& fallback)
{
    const auto value = memberValue (snapshot, key);
    return value.isString() ? value.toString() : fallback;
}
} // namespace

//==============================================================================
// Edits.

void AudioPluginAudioProcessor::beginWorkspaceEdit (const juce::String& actionName)
{
    // Changes made while a step is being applied must not become steps themselves, and secondary
    // or timeline clip processors open no edits. With no edit open, the depth stays 0 and the
    // matching end returns at once.
    if ((undoHistory != nullptr && undoHistory->isApplying()) || secondary || timelineClip)
        return;
    // Only the outermost begin takes the snapshot and the name: two nested edits run the depth
    // through 1, 2, 1, 0 and leave one entry.
    if (openEdit.depth++ != 0)
        return;
    openEdit.clipId = clipState.clipId();
    openEdit.actionName = actionName;
    openEdit.before = getWorkspaceSnapshot();
}

void AudioPluginAudioProcessor::endWorkspaceEdit()
{
    // The test for 0 comes before the decrement, so an end without an open edit cannot take the
    // depth below 0. Scopes whose edit was closed early by closeOpenWorkspaceEdit end here.
    if (openEdit.depth == 0 || --openEdit.depth != 0)
        return;

    const auto after = getWorkspaceSnapshot();
    const auto& before = openEdit.before;
    WorkspaceHistoryEntry entry;
    entry.before = before;
    entry.after = after;
    bool record = true;
    // An entry has one kind, so the order of these tests is a precedence: an edit that touches
    // both the backing track and the vocal lane is filed under the backing track.
    if (differs (before, after, "backing"))
    {
        entry.kind = WorkspaceUndoHistory::backingTrack;
        entry.label = openEdit.actionName;
    }
    else if (differs (before, after, "vocalLane"))
    {
        entry.kind = WorkspaceUndoHistory::vocalLane;
        entry.label = "Change vocal lane";
    }
    else if (differs (before, after, "standaloneGlobalTuning") || differs (before, after, "standaloneGlobalTuningKey")
             || differs (before, after, "standaloneGlobalTuningScale"))
    {
        entry.kind = WorkspaceUndoHistory::globalTuning;
        entry.label = "Change global tuning";
    }
    else
    {
        // A step made on one clip must not be applied to the clip selected meanwhile.
        record = openEdit.clipId == clipState.clipId();
        entry.kind = WorkspaceUndoHistory::clipWorkspace;
        // The key is the clip the edit began on; applying the step later looks the clip up by it.
        entry.key = openEdit.clipId;
        entry.label = openEdit.actionName;
    }
    if (record && undoHistory != nullptr)
        undoHistory->record (std::move (entry));

    // The local "before" refers into openEdit, so this reset has to wait until the entry holds its
    // own copy.
    openEdit = {};
    if (capturedClipTimeline != nullptr)
        capturedClipTimeline->trimUndoMemory();
}

// Ties an edit to a scope, so that early returns close it too. A null processor or a false
// isActive makes both ends do nothing; otherwise the processor must outlive the scope.
ScopedWorkspaceEdit::ScopedWorkspaceEdit (AudioPluginAudioProcessor* p, bool isActive, const juce::String& actionName)
    : processor (p), active (isActive && p != nullptr)
{
    if (active)
        processor->beginWorkspaceEdit (actionName);
}

ScopedWorkspaceEdit::~ScopedWorkspaceEdit()
{
    if (active)
        processor->endWorkspaceEdit();
}

void AudioPluginAudioProcessor::closeOpenWorkspaceEdit()
{
    if (openEdit.depth <= 0)
        return;
    // Forcing the depth to 1 lets a single end finish the edit however deep it was nested: 3
    // becomes 1, then 0, and the entry is recorded.
    openEdit.depth = 1;
    endWorkspaceEdit();
}

void AudioPluginAudioProcessor::setClipSettingsEditOpen (bool open)
{
    // Repeated calls with the same state are dropped, since each would shift the nesting depth
    // without a partner.
    if (open == clipSettingsEditOpen)
        return;
    clipSettingsEditOpen = open;
    if (open)
        beginWorkspaceEdit ("Change clip settings");
    else
        endWorkspaceEdit();
}

void AudioPluginAudioProcessor::resetWorkspaceHistory()
{
    // The open edit is thrown away unrecorded. Clearing the flag as well keeps a later close from
    // ending an edit that some other caller has begun.
    clipSettingsEditOpen = false;
    openEdit = {};
    if (undoHistory != nullptr)
        undoHistory->clear();
    if (capturedClipTimeline != nullptr)
        capturedClipTimeline->trimUndoMemory();
}

juce::var AudioPluginAudioProcessor::getWorkspaceSnapshot() const
{
    // The var shares ownership of the object, so the raw pointer is good for as long as the
    // snapshot lives.
    auto* s = new juce::DynamicObject();
    juce::var snapshot (s);
    {
        const juce::ScopedLock lock (processorLock);
        s->setProperty ("voice", voice);
        s->setProperty ("cps", cps);
    }
    for (const auto* id : { "transpose", "timing", "blend" })
        s->setProperty (id, (double) parameters.getRawParameterValue (id)->load());
    s->setProperty ("workspace", clipState.selectionJson());
    s->setProperty ("vocalLane", getVocalLaneSettings().toJson());
    s->setProperty ("backing", getBackingTrackDescription());

    // The lock is let go for the calls in between and taken again here, so the snapshot is not one
    // single moment under the lock.
    const juce::ScopedLock lock (processorLock);
    s->setProperty ("standaloneGlobalTuning", globalTuningStrength);
    s->setProperty ("standaloneClipTuning", clipTuningStrength);
    s->setProperty ("standaloneGlobalTuningKey", globalTuningKey);
    s->setProperty ("standaloneGlobalTuningScale", globalTuningScale);
    s->setProperty ("standaloneClipTuningKey", clipTuningKey);
    s->setProperty ("standaloneClipTuningScale", clipTuningScale);
    return snapshot;
}

//==============================================================================
// Undo and redo.

void AudioPluginAudioProcessor::undoOrRedo (bool redo)
{
    auto* editor = getOpenEditor();
    // Only a notice that an earlier undo or redo put up is cleared; one that has replaced it
    // stays.
    if (editor != nullptr && lastHistoryMessage.isNotEmpty() && editor->getWorkspaceNotice() == lastHistoryMessage)
        editor->setWorkspaceNotice ({});

    juce::String message;
    const bool ok = applyWorkspaceSnapshot (redo, message);
    if (editor != nullptr && message.isNotEmpty())
    {
        lastHistoryMessage = message;
        editor->setWorkspaceNotice (message);
        if (auto* workspace = editor->getWorkspace())
            workspace->publishWorkspaceState (true);
    }
    else if (ok)
    {
        lastHistoryMessage.clear();
    }
}

bool AudioPluginAudioProcessor::applyWorkspaceSnapshot (bool redo, juce::String& message)
{
    // An edit still open is recorded first, so that it can be undone as a step. The flag goes down
    // beforehand, which turns the later close of the settings into a no-op.
    clipSettingsEditOpen = false;
    closeOpenWorkspaceEdit();

    // An ended take not yet finalised still lives in the record buffer that a clip step
    // would overwrite, so it refuses like a running one.
    if (takeFlags.recordData.load() != 0 || takeFlags.takeStartPending.load() != 0
        || takeFlags.capturePending.load() != 0 || takeFlags.captureArmed.load() != 0
        || takeFlags.standaloneTakeEnded.load() != 0)
    {
        message = stopRecordingMessage;
        return false;
    }
    if (isJsonObject (clipState.currentActivity()))
    {
        message = finishReviewMessage;
        return false;
    }
    if (undoHistory == nullptr)
        return false;
    const auto entry = undoHistory->peek (redo);
    if (! entry.has_value())
        return false;

    const bool wasApplying = undoHistory->setApplying (true);
    // Undo walks from after to before, redo the other way. If a step changed cps from 1 to 2, undo
    // gets from 2 and to 1.
    const auto& from = redo ? entry->before : entry->after;
    const auto& to = redo ? entry->after : entry->before;
    if (! applyHistoryStep (*entry, from, to, message))
    {
        // A refusal without a reason of its own gets the general text. The entry is not marked
        // applied, and the former applying state is put back.
        if (message.isEmpty())
            message = clipUnavailableMessage;
        undoHistory->setApplying (wasApplying);
        return false;
    }

    undoHistory->markApplied (redo, entry->sequence);
    if (auto* editor = getOpenEditor())
    {
        refreshRequested.store (1);
        editor->getVisualizer().repaint();
        if (auto* workspace = editor->getWorkspace())
            workspace->publishWorkspaceState (true);
    }
    undoHistory->setApplying (wasApplying);
    return true;
}

bool AudioPluginAudioProcessor::applyHistoryStep (const WorkspaceHistoryEntry& entry, const juce::var& from,
                                                  const juce::var& to, juce::String& message)
{
    const bool primary = isPrimaryStandaloneProcessor (*this);
    switch (entry.kind)
    {
        case WorkspaceUndoHistory::backingTrack:
        {
            if (! primary)
                return false;
            // With the same id on both sides the step changed settings of one track, so it is
            // merged with the track's present description. A different id, or no track at all, is
            // restored as recorded.
            const auto f = memberValue (from, "backing"), t = memberValue (to, "backing");
            auto target = t;
            if (isJsonObject (t) && jsonEquals (memberValue (t, "id"), memberValue (f, "id")))
                target = mergeWorkspaceSnapshot (getBackingTrackDescription(), f, t);
            restoreBackingTrack (target);
            return true;
        }
        case WorkspaceUndoHistory::vocalLane:
            return primary && setVocalLaneSettings (VocalLaneSettings::fromJson (memberValue (to, "vocalLane")));
        case WorkspaceUndoHistory::globalTuning:
            if (! primary)
                return false;
            return setSourceTuning ((float) numberOr (to, "standaloneGlobalTuning", 0.0), true,
                                    (int) numberOr (to, "standaloneGlobalTuningKey", 0.0),
                                    textOr (to, "standaloneGlobalTuningScale", "chromatic"));
        case WorkspaceUndoHistory::clipWorkspace:
            // The timeline is asked first, then the synchronizer. With neither, this processor
            // takes the step only if it still holds the entry's clip and no cloud job is running.
            if (capturedClipTimeline != nullptr)
                return applyTimelineClipStep (entry, from, to, message);
            // A host's clip: the processor holding it, or else its record, takes the step.
            if (clipSynchronizer != nullptr)
                return clipSynchronizer->applyHistorySnapshot (entry.key, from, to, message);
            if (clipState.clipId() != entry.key || cloudJob.running.load())
                return false;
            applyClipSnapshot (from, to);
            return true;
        case WorkspaceUndoHistory::clipList:
        case WorkspaceUndoHistory::clipPlacement:
            return capturedClipTimeline != nullptr && applyTimelineClipStep (entry, from, to, message);
        default:
            return false;
    }
}

bool AudioPluginAudioProcessor::applyTimelineClipStep (const WorkspaceHistoryEntry& entry, const juce::var& from,
                                                       const juce::var& to, juce::String& message)
{
    // The pointer must not be null here; both callers test it first.
    auto& timeline = *capturedClipTimeline;
    switch (entry.kind)
    {
        case WorkspaceUndoHistory::clipWorkspace:
            // A clip without audio yet is the processor's alone: the timeline has no record of it.
            if (timeline.findClip (entry.key) == nullptr && clipState.clipId() == entry.key && ! cloudJob.running.load())
            {
                applyClipSnapshot (from, to);
                return true;
            }
            return timeline.restoreClipSettings (entry.key, from, to, message);
        case WorkspaceUndoHistory::clipList:
            return timeline.restoreClipList (from, to, message);
        case WorkspaceUndoHistory::clipPlacement:
        {
            const auto* clip = timeline.findClip (entry.key);
            if (clip == nullptr)
                return false;
            // If a step moved the start from 0 to 4 and the clip was trimmed afterwards, undo sets
            // the start back to 0 and leaves the trim alone.
            const ClipTrimState current { clip->start, clip->sourceStart, clip->duration, clip->trimmed };
            const auto pf = ClipTrimState::fromJson (from), pt = ClipTrimState::fromJson (to);
            // Only what the step changed is applied, so a later edit of the rest survives.
            auto target = current;
            if (pf.start != pt.start)
                target.start = pt.start;
            // The three trim values go together: a step that changed the duration alone still
            // brings back its source start and trimmed flag.
            if (pf.sourceStart != pt.sourceStart || pf.duration != pt.duration || pf.trimmed != pt.trimmed)
            {
                target.sourceStart = pt.sourceStart;
                target.duration = pt.duration;
                target.trimmed = pt.trimmed;
            }
            return timeline.moveOrTrimClip (clip->serial, current, target, message);
        }
        default:
            return false;
    }
}

void AudioPluginAudioProcessor::applyClipSnapshot (const juce::var& from, const juce::var& to)
{
    // The present snapshot is the base of the merge, so settings the step did not touch keep their
    // current values.
    const auto s = mergeWorkspaceSnapshot (getWorkspaceSnapshot(), from, to);
    {
        const juce::ScopedLock lock (processorLock);
        voice = memberValue (s, "voice").toString();
        cps = (int) numberOr (s, "cps", 1.0);
    }
    clipState.restoreSelection (memberValue (s, "workspace"));

    {
        const juce::ScopedLock lock (processorLock);
        if (differs (from, to, "standaloneClipTuning"))
            clipTuningStrength = (float) numberOr (s, "standaloneClipTuning", -1.0);
        clipTuningKey = (int) numberOr (s, "standaloneClipTuningKey", 0.0);
        clipTuningScale = textOr (s, "standaloneClipTuningScale", "chromatic");
    }
    setTuningBypassed (false);

    for (const auto* id : { "transpose", "timing", "blend" })
    {
        // Parameters the step left alone are skipped, so the host gets no change gesture for them.
        if (! differs (from, to, id))
            continue;
        if (auto* parameter = parameters.getParameter (id))
        {
            parameter->beginChangeGesture();
            // Snapshots hold plain parameter values while the host call expects 0 to 1: on a
            // linear range of -12 to 12, a value of 0 would become 0.5.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) numberOr (s, id, 0.0)));
            parameter->endChangeGesture();
        }
    }

    syncCapturedClipTimeline();
    cloudJob.clipStatusChanged.store (true);
    notifyHostStateChanged();
}
} // namespace qorm
