// The processor's side of the captured clip timeline: what the timeline reads of it
// and what it moves in and out when it switches clips.
#include "processor/AudioPluginAudioProcessor.h"

#include "core/JsonValues.h"
#include "core/SampleIndex.h"
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "processor/CaptureTransport.h"
#include "processor/DocumentsFolder.h"
#include "processor/ProcessorWeakReference.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <cmath>
#include <utility>

namespace qorm
{
namespace
{
// The ids of a list that the other list lacks, in the first list's order.
juce::var idsMissingFrom (const juce::var& ids, const juce::var& others)
{
    // Repeats in the first list are kept: a, b, b against a gives b, b.
    const auto kept = textElements (others);
    juce::Array<juce::var> missing;
    for (const auto& id : textElements (ids))
        if (! kept.contains (id))
            missing.add (id);
    return missing;
}
} // namespace

void AudioPluginAudioProcessor::ensureCapturedClipTimeline()
{
    // Hosts may save or restore state off the message thread, so creation is serialised.
    const juce::ScopedLock lock (processorLock);
    // Safe to call repeatedly: an existing timeline is kept, and a processor that doesn't use one
    // stays without.
    if (! usesClipTimeline() || capturedClipTimeline != nullptr)
        return;
    capturedClipTimeline = std::make_unique<CapturedClipTimeline> (*this);
    // The raw pointer is published only once the timeline is fully built. Ownership stays with
    // capturedClipTimeline.
    timelineForAudio.store (capturedClipTimeline.get());
}

SourceTuningSettings AudioPluginAudioProcessor::getGlobalTuning() const
{
    // Held across all three reads, so strength, key and scale belong to the same setting.
    const juce::ScopedLock lock (processorLock);
    return { globalTuningStrength, globalTuningKey, globalTuningScale };
}

bool AudioPluginAudioProcessor::isTuningReady (bool allClips) const
{
    const juce::ScopedLock lock (processorLock);
    // The primary standalone leaves the answer to its timeline, and without a timeline there is
    // nothing to wait for. The allClips argument matters only on this path.
    if (qorm::isPrimaryStandaloneProcessor (*this))
        return capturedClipTimeline == nullptr || capturedClipTimeline->isTuningCurrent (allClips, false);
    // Elsewhere a tuned take counts as ready only if it is as long as the recording: 48000 tuned
    // samples against 96000 recorded ones means not ready. With a tuning amount of zero no tuned
    // take is needed.
    return getSourceTuningAmount() == 0.0f
           || (sourceTunedTake != nullptr && sourceTunedTake->getNumSamples() == recordBufferLen.load());
}

TimelineProcessor::PlayheadBlock AudioPluginAudioProcessor::takePlayheadBlock() noexcept
{
    PlayheadBlock block;
    block.takeStartSample = captureStartSample.load();
    block.recordedSamples = recordBufferLen.load();
    block.recording = takeFlags.recordData.load() != 0;
    block.offline = isNonRealtime();
    // Reading the request also clears it, so a second call for the same block would report false
    // and the gain reset would be lost. Call this once per block.
    block.gainResetRequested = clipBlendSnap.exchange (0) != 0;
    block.liveBlend = clipBlendAmount();
    return block;
}

bool AudioPluginAudioProcessor::isPrimaryStandalone() const noexcept { return isPrimaryStandaloneProcessor (*this); }

bool AudioPluginAudioProcessor::isTakeInProgress() const noexcept
{
    return takeFlags.recordData.load() != 0 || takeFlags.captureArmed.load() != 0;
}

// Empty means there is no start, or that setTakeStart is replacing it just now. The flag is tested
// first so that startPos isn't read while it is being written. A start that exists but yields no
// sample position counts as sample 0.
std::optional<int64_t> AudioPluginAudioProcessor::getTakeStartSample() const noexcept
{
    if (positionsChanging.load() != 0 || ! startPos.has_value())
        return std::nullopt;
    return samplePositionOf (*startPos, currentSampleRate.load()).value_or (0);
}

TimelineProcessor::TakeState AudioPluginAudioProcessor::getTakeState() const noexcept
{
    TakeState state;
    state.capturing = takeFlags.recordData.load() != 0;
    state.takeEndPending = takeFlags.standaloneTakeEnded.load() != 0;
    // The names don't line up across the two structures: the state's captureArmed comes from
    // capturePending, while the flag called captureArmed feeds captureStartRequested.
    state.captureArmed = takeFlags.capturePending.load() != 0;
    state.captureStartRequested = takeFlags.captureArmed.load() != 0;
    state.takeStartPending = takeFlags.takeStartPending.load() != 0;
    state.captureStarted = takeFlags.captureStarted.load() != 0;
    state.captureStopped = takeFlags.captureStopped.load() != 0;
    state.recordedSamples = recordBufferLen.load();
    return state;
}

bool AudioPluginAudioProcessor::hasClipActivity() const { return isJsonObject (clipState.currentActivity()); }

juce::File AudioPluginAudioProcessor::getDocumentsFolder() const { return documentsFolder(); }

void AudioPluginAudioProcessor::notifyHostStateChanged()
{
    // Tells the host that something other than a parameter changed, since it can't notice such
    // state by watching parameters.
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void AudioPluginAudioProcessor::recordClipListChange (const juce::var& idsBefore, const juce::var& idsAfter,
                                                      const juce::String& label)
{
    if (undoHistory == nullptr)
        return;
    WorkspaceHistoryEntry entry;
    entry.kind = WorkspaceUndoHistory::clipList;
    entry.label = label;
    // Only the difference is stored, not the two full lists. Going from a, b, c to a, c, d records
    // b as before and d as after. A mere reordering leaves both sides empty but is still recorded.
    entry.before = idsMissingFrom (idsBefore, idsAfter);
    entry.after = idsMissingFrom (idsAfter, idsBefore);
    undoHistory->record (std::move (entry));
}

//==============================================================================
// Clip transfers.

TimelineProcessor::ClipFields AudioPluginAudioProcessor::getClipFields() const
{
    ClipFields fields;
    const juce::ScopedLock lock (processorLock);
    fields.clipId = clipState.clipId();
    {
        // Nested inside processorLock. installStoredClip takes the two locks in the same order
        // through setRecordingFilePaths; taking them the other way round could deadlock.
        const juce::ScopedLock text (takeTextLock);
        fields.userRecordingFilePath = userRecordingFilePath;
        fields.processedRecordingFilePath = processedRecordingFilePath;
    }
    fields.voiceLabel = operationDisplayName (clipState, voice);
    fields.sourceStart = clipSourceStart;
    fields.viewDuration = clipViewDuration;
    fields.resultSourceStart = resultSourceStart;
    fields.tuningAmount = clipTuningStrength;
    fields.tuningKey = clipTuningKey;
    fields.tuningScale = clipTuningScale;
    fields.liveBlend = getPlaybackBlend();
    fields.importedAudio = workspaceImportedAudio.load();
    fields.localClipDuration = readAsNumber (memberValue (clipState.findLocalClip (fields.clipId), "duration"));
    fields.takeStart = startPos;
    return fields;
}

// Hands out pointers to the processor's own buffers, not copies, so they must not be used once
// those buffers are replaced. The processed pointer is null when there is no result.
TimelineProcessor::ClipAudio AudioPluginAudioProcessor::getClipAudio() const
{
    ClipAudio audio;
    audio.original = &recordBuffer;
    audio.originalLength = heldTakeLength (recordBufferLen.load());
    audio.processed = hasProcessedAudio.load() ? &processedBuffer : nullptr;
    audio.revision = audioRevision.load();
    return audio;
}

std::shared_ptr<juce::AudioBuffer<float>> AudioPluginAudioProcessor::takeClipAudioCopy (uint64_t revision)
{
    const juce::ScopedLock lock (processorLock);
    // The held copy is given out at most once, and the slot is emptied even when the revision
    // doesn't match: asking for revision 7 while the copy is of 8 returns null and drops that
    // copy.
    auto copy = std::exchange (clipAudioCopy, nullptr);
    return clipAudioCopyRevision == revision ? copy : nullptr;
}

// Returns the audio revision in force after the install, read under the same lock, so the caller
// can tell later whether the audio has changed since.
uint64_t AudioPluginAudioProcessor::setClipAudio (const juce::AudioBuffer<float>& original,
                                                  const juce::AudioBuffer<float>& processed)
{
    const juce::ScopedLock lock (processorLock);
    const bool hasResult = processed.getNumChannels() > 0 && processed.getNumSamples() > 0;
    // makeCopyOf, not a copy construction: a copy of a buffer that refers to another's
    // samples refers to them too, and the caller's samples may go first.
    juce::AudioBuffer<float> unprocessedCopy, processedCopy;
    unprocessedCopy.makeCopyOf (original);
    processedCopy.makeCopyOf (processed);
    installRestoredAudio (std::move (unprocessedCopy), true, std::move (processedCopy), hasResult);
    // Read after the install, so the length is that of the new audio: 96000 samples at 48000 Hz
    // give 2 seconds. The lower limit of 1.0 prevents a division by zero while no sample rate is
    // set.
    recordedSeconds.store ((double) recordBufferLen.load() / std::max (currentSampleRate.load(), 1.0));
    cloudJob.processedResultPresent.store (hasResult);
    return audioRevision.load();
}

// Changes the numbers only. The clip's start and end positions stay where they are;
// placeCurrentClip is the call that moves those too.
void AudioPluginAudioProcessor::setClipRange (double sourceStart, double viewDuration, double resultStart, double duration)
{
    const juce::ScopedLock lock (processorLock);
    clipSourceStart = sourceStart;
    clipViewDuration = viewDuration;
    resultSourceStart = resultStart;
    restoredDuration.store (duration);
}

void AudioPluginAudioProcessor::setRecordingFilePaths (const juce::String& userRecording, const juce::String& processedRecording)
{
    const juce::ScopedLock text (takeTextLock);
    userRecordingFilePath = userRecording;
    processedRecordingFilePath = processedRecording;
}

void AudioPluginAudioProcessor::setTakeStart (const Position& position)
{
    const juce::ScopedLock lock (processorLock);
    // The order matters: raise the flag, wait for the audio thread, write, then lower the flag.
    // Writing sooner could let a reader see a half-changed position. While the flag is up,
    // getTakeStartSample answers with nothing.
    positionsChanging.store (1);
    waitForAudioThread();
    startPos = position;
    positionsChanging.store (0);
}

void AudioPluginAudioProcessor::placeCurrentClip (double sourceStart, double viewDuration, double startSeconds,
                                                  double endSeconds)
{
    const juce::ScopedLock lock (processorLock);
    const auto rate = currentSampleRate.load();
    // Works on a copy of the old position, so its other fields survive and only the time in
    // seconds and samples changes. A missing position starts from a default one.
    const auto placed = [rate] (std::optional<HostPosition> position, double seconds) {
        auto at = position.value_or (HostPosition {});
        at.setTimeInSeconds (seconds);
        at.setTimeInSamples (boundedSampleIndex (seconds, rate));
        return at;
    };
    clipSourceStart = sourceStart;
    clipViewDuration = viewDuration;
    // The duration follows from the placement: a clip from 1.5 to 3.5 seconds lasts 2.
    restoredDuration.store (endSeconds - startSeconds);
    replaceClipPositions (placed (startPos, startSeconds), placed (endPos, endSeconds));
}

void AudioPluginAudioProcessor::resetToEmptyClip()
{
    {
        // The timeline has let go of the clip already: the reset must not do it again.
        const bool wasTransferring = isClipTransfer();
        setClipTransfer (true);
        prepareForNewClip (false, false);
        // The earlier value is put back, not simply false, so a reset made inside a larger
        // transfer doesn't end that transfer early.
        setClipTransfer (wasTransferring);
    }
    setClipAudio ({}, {});
    // A view duration of -1.0 is also what installStoredClip falls back to when a record holds
    // none.
    setClipRange (0.0, -1.0, 0.0, 0.0);
    replaceClipPositions (std::nullopt, std::nullopt);
}

// Collects what belongs to the session and not to a clip, so that restoreSessionValues can put it
// back after a clip's state has been loaded over it.
TimelineProcessor::SessionValues AudioPluginAudioProcessor::getSessionValues() const
{
    SessionValues values;
    const juce::ScopedLock lock (processorLock);
    values.playbackVolume = masterVolume.load();
    values.libraryPreviewThroughDaw = libraryPreviewThroughDaw;
    values.recordOverExistingClips = recordOverExistingClips;
    values.playing = transportPlaying.load() != 0;
    values.playPosition = timelinePosition.load();
    values.timelineView = getTimelineView();
    return values;
}

void AudioPluginAudioProcessor::restoreSessionValues (const SessionValues& values)
{
    const juce::ScopedLock lock (processorLock);
    setMasterVolume (values.playbackVolume);
    libraryPreviewThroughDaw = values.libraryPreviewThroughDaw;
    recordOverExistingClips = values.recordOverExistingClips;
    // Position and playing state are put back only in the primary standalone; other instances keep
    // their own. The position goes first, so a reader that sees playback running also sees where
    // it runs from.
    if (isPrimaryStandaloneProcessor (*this))
    {
        timelinePosition.store (values.playPosition);
        transportPlaying.store (values.playing ? 1 : 0);
    }
    // The clip's state brought the view it was saved with; the one on screen stays.
    if (juce::JSON::toString (values.timelineView) != juce::JSON::toString (getTimelineView()))
        setTimelineView (values.timelineView);
}

void AudioPluginAudioProcessor::showSwitchedClip()
{
    // Several switches in quick succession share one refresh: while one is queued, further calls
    // return here.
    if (switchedClipShowPending.exchange (true))
        return;
    // The processor may be destroyed before the message loop gets to this call, so only a weak
    // reference is captured.
    juce::MessageManager::callAsync ([weak = makeProcessorWeakReference (*this)]
    {
        auto* p = weak.get();
        if (p == nullptr)
            return;
        // Lowered before the refresh, so a switch that happens during it can queue another one.
        p->switchedClipShowPending.store (false);
        if (auto* editor = p->getOpenEditor())
        {
            editor->getVisualizer().refresh (true);
            if (auto* workspace = editor->getWorkspace())
                workspace->publishWorkspaceState (true);
        }
    });
}

juce::var AudioPluginAudioProcessor::getClipHistory() const { return clipState.toJsonWithLocalHistory(); }

// Adds the jobs and local results to those clipState has already, one at a time; a list that is
// missing or isn't an array is skipped. Only the view is taken from the saved presentation, while
// the clip id comes from the argument.
void AudioPluginAudioProcessor::mergeClipHistory (const juce::var& history, const juce::String& clipId)
{
    if (const auto* jobs = memberValue (history, "jobs").getArray())
        for (const auto& job : *jobs)
            clipState.recordJob (job);
    if (const auto* results = memberValue (history, "localResults").getArray())
        for (const auto& result : *results)
            clipState.rememberLocalResult (result);

    const auto& view = memberValue (memberValue (history, "presentation"), "view");
    auto presentation = clipState.presentation();
    // Without this, getDynamicObject would return null for a presentation that isn't an object,
    // and the calls below would dereference it.
    if (! isJsonObject (presentation))
        presentation = juce::var (new juce::DynamicObject());
    presentation.getDynamicObject()->setProperty ("clipId", clipId);
    // A history saved without a view opens on "discover".
    presentation.getDynamicObject()->setProperty ("view", view.isVoid() ? juce::var ("discover") : view);
    clipState.setPresentation (presentation);
}

TimelineProcessor::JobStage AudioPluginAudioProcessor::getJobStage() const
{
    return { cloudJob.running.load(), cloudJob.stage.load(), cloudJob.startTimeSeconds.load() };
}

// Mirrors the progress of a job that another processor runs. The saved job id and settings stay,
// unlike in clearClipJob; only the pending resume is called off.
void AudioPluginAudioProcessor::showClipJob (const JobStage& stage)
{
    releaseCloudWorkers();
    {
        // The clip's own processor follows the job: restoring its state must not make
        // this one resume the same job a second later.
        const juce::ScopedLock job (jobLock);
        savedJob.resumePending = false;
    }
    cloudJob.running.store (stage.running);
    cloudJob.stage.store (stage.stage);
    cloudJob.startTimeSeconds.store (stage.startSeconds);
}

void AudioPluginAudioProcessor::clearClipJob()
{
    releaseCloudWorkers();
    {
        // jobLock covers the saved job's fields as a group, so no holder of the lock finds an id
        // without its matching key and settings. The progress values below are atomics and are set
        // outside it.
        const juce::ScopedLock job (jobLock);
        savedJob.jobId.clear();
        savedJob.requestKey.clear();
        savedJob.fingerprint.clear();
        savedJob.settings = juce::var();
        savedJob.resumePending = false;
        cloudJobClipId.clear();
    }
    cloudJob.running.store (false);
    cloudJob.stage.store (0);
    cloudJob.startTimeSeconds.store (0.0);
    // Cleared as well, so a cancel meant for the old job doesn't carry over to the next one.
    cloudJob.cancelPending.store (false);
}
} // namespace qorm
