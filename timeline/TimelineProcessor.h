#pragma once

#include "cloud/JobWorkerHost.h"
#include "core/HostTimelineSnapshot.h"
#include "core/SourceTuningSettings.h"
#include "core/WorkspaceUndoHistory.h"
#include "timeline/VocalLaneSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace qorm
{
struct BackingTrackData;

// What the captured clip timeline needs of the processor that owns it, so the
// timeline stays a plain model: the processor implements this, and a clip's own
// processor is held through it too.
class TimelineProcessor
{
public:
    using Position = juce::AudioPlayHead::PositionInfo;

    virtual ~TimelineProcessor() = default;

    //==========================================================================
    // Message thread.

    // The processor's critical section: the timeline's records change under it.
    virtual const juce::CriticalSection& getTimelineLock() const noexcept = 0;
    virtual std::shared_ptr<WorkspaceUndoHistory> getTimelineUndoHistory() const = 0;
    virtual SourceTuningSettings getGlobalTuning() const = 0;
    // While set, the timeline plays untuned audio and never waits for tuning.
    virtual bool isTuningBypassed() const noexcept = 0;

    // The getQORM program's own instance: not secondary, not a clip's, not bound to ARA.
    virtual bool isPrimaryStandalone() const noexcept = 0;
    // Capturing, or a plug-in take waits for the host to play.
    virtual bool isTakeInProgress() const noexcept = 0;
    virtual void setProcessingNotice (const juce::String& notice) = 0;
    // One undo step of the clip list: the ids that left and the ids that joined.
    virtual void recordClipListChange (const juce::var& idsBefore, const juce::var& idsAfter,
                                       const juce::String& label) = 0;

    // Where a take stands, from the flags the audio thread and the message thread share.
    struct TakeState
    {
        bool capturing = false;
        bool takeEndPending = false;          // a standalone take ended at its limit, not yet finalised
        bool captureArmed = false;            // the record control is armed
        bool captureStartRequested = false;   // the next playing host block starts the take
        bool takeStartPending = false;        // a standalone take was asked for and not yet begun
        bool captureStarted = false;          // the audio thread began a capture not yet taken in
        bool captureStopped = false;          // the audio thread ended a capture not yet finalised
        int64_t recordedSamples = 0;

        // A take is on its way, so no clip may be moved or trimmed.
        bool holdsClipEdits() const noexcept
        {
            return capturing || takeStartPending || takeEndPending || captureArmed || captureStartRequested;
        }
    };
    virtual TakeState getTakeState() const noexcept = 0;
    // The clip state reports a job or transfer under review.
    virtual bool hasClipActivity() const = 0;
    // The transport the timeline views show.
    virtual HostTimelineSnapshot getTimelineTransport() const = 0;
    // "Qorm" in the user's documents folder; invalid when there is none.
    virtual juce::File getDocumentsFolder() const = 0;
    // Ends an open-ended edit (a settings gesture) as its own undo step.
    virtual void closeOpenWorkspaceEdit() = 0;
    // The standalone transport stops and forgets its play position.
    virtual void stopPlayback() = 0;
    // A clip-settings step onto the processor's own clip.
    virtual void applyClipSnapshot (const juce::var& from, const juce::var& to) = 0;
    // The host learns that state other than the parameters changed.
    virtual void notifyHostStateChanged() = 0;
    // The open editor as job updates drive it, or null.
    virtual JobEditorView* getJobEditorView() const = 0;
    // Takes in a finished backing-track import.
    virtual void pollBackingTrackImport() = 0;

    //==========================================================================
    // Clip transfers (message thread, under the timeline lock).

    // The processor's whole state for its clip, and its restore. While the transfer
    // flag is set the state carries no timeline of its own and a new-clip reset
    // leaves the timeline alone.
    virtual void getStateInformation (juce::MemoryBlock& destData) = 0;
    virtual void setStateInformation (const void* data, int sizeInBytes) = 0;
    virtual bool isClipTransfer() const noexcept = 0;
    virtual void setClipTransfer (bool transferring) noexcept = 0;

    // The clip values a processor keeps beside its audio.
    struct ClipFields
    {
        juce::String clipId;
        juce::String userRecordingFilePath, processedRecordingFilePath;
        juce::String voiceLabel;
        double sourceStart = 0.0;          // seconds into the unprocessed audio
        double viewDuration = -1.0;        // seconds; negative: not trimmed
        double resultSourceStart = 0.0;    // where the result begins, on the source's axis
        float tuningAmount = -1.0f;        // negative: the clip follows the global tuning
        int32_t tuningKey = 0;
        juce::String tuningScale { "chromatic" };
        float liveBlend = 0.0f;            // the blend as heard: 0 without a result or while muted
        bool importedAudio = false;
        double localClipDuration = 0.0;    // of the clip's local clip entry; 0 when it has none
        std::optional<Position> takeStart;
    };
    virtual ClipFields getClipFields() const = 0;

    // The processor's audio as it holds it; valid while the timeline lock is held.
    struct ClipAudio
    {
        const juce::AudioBuffer<float>* original = nullptr;   // the record buffer
        int64_t originalLength = 0;                           // its recorded samples
        const juce::AudioBuffer<float>* processed = nullptr;  // null without a result
        uint64_t revision = 0;                                // moves whenever either is replaced
    };
    virtual ClipAudio getClipAudio() const = 0;
    // A copy of the clip's whole original audio made ahead (off the message thread) for
    // the given revision, handed over once; null when there is none. Any other copy the
    // processor still holds is dropped. Called with the timeline lock held.
    virtual std::shared_ptr<juce::AudioBuffer<float>> takeClipAudioCopy (uint64_t /*revision*/) { return nullptr; }

    // Copies the clip's audio in; returns the audio revision it now has.
    virtual uint64_t setClipAudio (const juce::AudioBuffer<float>& original, const juce::AudioBuffer<float>& processed) = 0;
    virtual void setClipRange (double sourceStart, double viewDuration, double resultSourceStart, double duration) = 0;
    virtual void setRecordingFilePaths (const juce::String& userRecording, const juce::String& processedRecording) = 0;
    virtual void setTakeStart (const Position& position) = 0;
    // The current clip moved or trimmed: its range (viewDuration negative when not
    // trimmed) and its take's start and end on the timeline, in seconds.
    virtual void placeCurrentClip (double sourceStart, double viewDuration, double startSeconds, double endSeconds) = 0;
    // No clip is left: the processor holds a new, empty one.
    virtual void resetToEmptyClip() = 0;

    // What belongs to the session rather than to a clip, kept across a clip switch.
    struct SessionValues
    {
        float playbackVolume = 0.25f;
        bool libraryPreviewThroughDaw = false, recordOverExistingClips = false;
        bool playing = false;
        int64_t playPosition = -1;
        juce::var timelineView;   // the views' zoom and scroll
    };
    virtual SessionValues getSessionValues() const = 0;
    // The transport comes back only in the primary standalone instance.
    virtual void restoreSessionValues (const SessionValues& values) = 0;

    // The clip record with its jobs and local results, and their merge into the record
    // of the clip switched to (which then gets the same presentation view).
    virtual juce::var getClipHistory() const = 0;
    virtual void mergeClipHistory (const juce::var& history, const juce::String& clipId) = 0;

    struct JobStage
    {
        bool running = false;
        int stage = 0;
        double startSeconds = 0.0;
    };
    virtual JobStage getJobStage() const = 0;
    // The clip's job runs in its own processor: this one runs none and shows that one's stage.
    virtual void showClipJob (const JobStage& stage) = 0;
    // While this processor shows a clip whose job runs in the clip's own processor: that
    // job's saved identity, stage, cancel request and notice. The clip processor's job
    // lock is taken before this one's, so job threads, which take only their own, can
    // never deadlock with it.
    virtual void mirrorClipProcessorJob (TimelineProcessor& clipProcessor) = 0;
    // A job thread or preparation thread still runs, or a job start is on its way.
    virtual bool isJobWorkPending() const = 0;
    // {"resultJobId", "resultVoice", "resultSettings"} of the chosen result.
    virtual juce::var getResultSummary() const = 0;
    // A new clip inherits no job: stage, ids, settings and cancel request are cleared.
    virtual void clearClipJob() = 0;

    virtual bool isTimelinePlaying() const noexcept = 0;
    // Every gain ramp jumps to its target on the next block.
    virtual void requestGainReset() noexcept = 0;

    //==========================================================================
    // Tuning (message thread, under the timeline lock).

    // Whether the processor's clip (or all clips) may be processed as far as tuning goes.
    virtual bool isTuningReady (bool allClips) const = 0;
    // The current clip's tuned audio, which the upload render and the tuning gate read.
    virtual void setSourceTunedTake (std::shared_ptr<const juce::AudioBuffer<float>> tuned) = 0;
    virtual void setGlobalTuning (const SourceTuningSettings& tuning) = 0;
    virtual void setClipTuning (float strength, int key, const juce::String& scale) = 0;
    // Timeline playback holds where it stands while tuned audio is missing; resuming
    // carries on from there.
    virtual void pauseTimelinePlayback() = 0;
    virtual void resumeTimelinePlayback() = 0;
    // The clip views and the workspace page show the timeline as it now is.
    virtual void refreshTimelineViews() = 0;
    // Once the message thread is free again, the editor's clip view and the workspace
    // page show the clip just switched to.
    virtual void showSwitchedClip() = 0;

    //==========================================================================
    // Clip processors (message thread).

    // A secondary processor for a clip, restored from its saved state and acting with
    // this processor's account and service context; null when the state is unreadable.
    virtual std::unique_ptr<TimelineProcessor> makeClipProcessor (const juce::MemoryBlock& state) = 0;
    // Hands a clip processor this one's sign-in, request settings, reachability and
    // shared services again, in memory only (the vocal preview only when asked).
    virtual void shareAccountContext (TimelineProcessor& clipProcessor, bool includePreview) = 0;
    // On a clip processor: its positions are rescaled to the rate, which it then runs
    // at, in blocks of 512.
    virtual void setClipProcessorRate (double sampleRate) = 0;
    // On a clip processor of getQORM: it keeps the clip's range and tuning as getQORM would.
    virtual void setStandaloneClip (bool isStandaloneClip) = 0;
    // A clip processor's jobs and its result's local record, into this clip state.
    virtual void recordClipJobs (const juce::var& jobs, const juce::var& localResult) = 0;

    //==========================================================================
    // What a timeline export mixes besides the clips (message thread, under the timeline lock).
    virtual VocalLaneSettings getVocalLaneSettings() const = 0;
    virtual std::shared_ptr<const BackingTrackData> getBackingTrack() const = 0;   // null without one
    virtual float getBackingTrackVolume() const noexcept = 0;

    //==========================================================================
    // Any thread: the device rate clip positions are counted in; not finite or 0
    // while no output is open.
    virtual double getPlaybackSampleRate() const noexcept = 0;

    //==========================================================================
    // Audio thread.

    // Where the take being recorded began, in samples; none while it has no start.
    virtual std::optional<int64_t> getTakeStartSample() const noexcept = 0;

    // Once per block that plays at the host's playhead.
    struct PlayheadBlock
    {
        int64_t takeStartSample = 0;    // host sample where the take being recorded began
        int64_t recordedSamples = 0;
        bool recording = false;
        bool offline = false;
        bool gainResetRequested = false;
        float liveBlend = 0.0f;         // the current clip's blend as heard now
    };
    // Also takes (clears) the processor's request to jump every gain ramp.
    virtual PlayheadBlock takePlayheadBlock() noexcept = 0;
};
} // namespace qorm
