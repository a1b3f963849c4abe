#pragma once

#include "core/ClipTrimState.h"
#include "core/SourceTuningSettings.h"
#include "timeline/CapturedClipPlayback.h"
#include "timeline/ClipTimelineSnapshot.h"
#include "timeline/SourceTuning.h"
#include "timeline/TimelineClip.h"
#include "timeline/TimelineExportPlan.h"
#include "timeline/TimelineProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qorm
{
// The program's own recording timeline: every take and clip with its audio, its place
// and a snapshot of the processor's state for it. One processor serves all clips and
// holds the current clip's state; a clip whose cloud job runs has a processor of its
// own. Everything here runs on the message thread under the processor's critical
// section, except the audio-thread entry points, which read only atomics and the plan.
class CapturedClipTimeline : public juce::Timer
{
public:
    using ClipList = std::vector<std::unique_ptr<TimelineClip>>;

    // Starts the 100 ms timer.
    explicit CapturedClipTimeline (TimelineProcessor& owner);
    ~CapturedClipTimeline() override;

    //==========================================================================
    // Clip records.

    // Appends a take or import, numbered from the take counter.
    TimelineClip& addClip (std::unique_ptr<TimelineClip> clip);
    const ClipList& getClips() const noexcept { return clips; }
    TimelineClip* getCurrentClip() const noexcept { return currentClip; }
    void setCurrentClip (TimelineClip* clip) noexcept { currentClip = clip; }   // test seam
    TimelineClip* getPreviousClip() const noexcept { return previousClip; }   // test seam
    void setPreviousClip (TimelineClip* clip) noexcept { previousClip = clip; }   // test seam

    // True while fewer than clipLimit clips are visible or own a processor.
    bool canAddClip() const;
    juce::var visibleClipIds() const;
    TimelineClip* findClip (const juce::String& clipId) const;
    // The latest end among visible placed clips, never below 0.
    double timelineEndSeconds() const;
    // The longer of the unprocessed audio and the result (from where it begins), in seconds.
    static double sourceExtentSeconds (const TimelineClip& clip);
    // Shortens the clip so it ends where the next visible placed clip starts.
    void clampToNextClip (TimelineClip& clip) const;
    // The clip's own tuning when its amount is 0 or more, else the global tuning.
    SourceTuningSettings effectiveTuning (const TimelineClip& clip) const;

    // Keeps the audio of hidden clips held only for undo within undoAudioLimitBytes,
    // dropping the oldest undo entries until it fits or the history is empty.
    void trimUndoMemory();
    // Deletes hidden transient clips that nothing can bring back.
    void pruneRemovableClips();

    static constexpr int clipLimit = 1022;
    static constexpr int64_t undoAudioLimitBytes = 134217728;   // 128 MiB

    //==========================================================================
    // Playback.

    // Builds a plan from the clips and publishes it to the audio thread.
    void rebuildPlaybackPlan();
    // A device rate change: every clip's audio is resampled once to the new rate, its
    // tuned audio dropped, and the plan rebuilt.
    void prepareToPlay (double sampleRate);
    CapturedClipPlayback& getPlayback() noexcept { return playback; }
    const CapturedClipPlayback& getPlayback() const noexcept { return playback; }

    // Audio thread: the clips over the live input at the host's playhead.
    void renderPlayback (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position) noexcept;
    // Audio thread: the clips on the standalone transport.
    void renderTimeline (juce::AudioBuffer<float>& block, int64_t position, float liveBlend, bool resetRamps) noexcept;
    // Audio thread: how much of a captured block a take may keep. Without overdub a
    // take stops at the next clip (hitClip is then set); one started inside a clip
    // records nothing.
    int clampRecordLength (const juce::AudioPlayHead::PositionInfo& position, int samples, bool& hitClip) noexcept;

    //==========================================================================
    // Takes.

    // A new clip begins in the processor: the current clip is let go and remembered.
    void prepareNewTake();
    // Makes the processor's clip a timeline clip (a new take when none has its id) and
    // brings that clip up to date with the processor's state and audio.
    void syncFromProcessor();
    // A take that recorded nothing: the clips stay as they were and the notice says why.
    void abandonEmptyRecording();

    //==========================================================================
    // Edits from the views (by serial) and from undo and redo (by clip id). Each
    // refusal leaves everything as it was and puts one sentence in error (some refuse
    // silently, keeping error as it was).

    bool moveOrTrimClip (int64_t serial, const ClipTrimState& seen, const ClipTrimState& requested, juce::String& error);
    bool selectTake (int64_t serial, juce::String& error);
    bool removeTake (int64_t serial, juce::String& error);
    // Hides the clips of `leaving` and shows those of `target`, selecting the last of them.
    bool restoreClipList (const juce::var& leaving, const juce::var& target, juce::String& error);
    // A clip-settings step: the current clip through the processor, any other in its record.
    bool restoreClipSettings (const juce::String& clipId, const juce::var& leaving, const juce::var& target,
                              juce::String& error);
    // The plan, the clip views and the workspace page follow the clips.
    void refreshViews();

    //==========================================================================
    // The timer and the views.

    // Every 100 ms: finished backing-track imports, tuning results and the jobs of
    // clips' own processors are taken in. Public so a test can run one round.
    void timerCallback() override;
    // The clips as the views draw them, with the take being recorded as a live entry.
    ClipTimelineSnapshot describe();

    //==========================================================================
    // Clip switching: one processor holds the current clip's whole state and audio.

    // The processor's state into the clip (a main or a clip's own processor).
    void captureProcessorState (TimelineProcessor& source, TimelineClip& clip);
    // The processor's audio, placement, tuning and blend into the clip. The audio is
    // copied only when it changed, so tuned audio survives an unchanged clip.
    void loadClipFromProcessor (TimelineProcessor& source, TimelineClip& clip);
    // The clip's state and audio into the processor, without reading a file.
    void switchToClip (TimelineClip& clip);
    bool isSwitchingClips() const noexcept { return processor.isClipTransfer(); }

    // Resamples shared audio into a new buffer: whatever still holds the old one keeps it.
    static void resampleSharedAudio (TimelineClip::SharedAudio& audio, double fromRate, double toRate);

    //==========================================================================
    // Clip processors: a clip whose cloud job must keep running gets a secondary
    // processor of its own, acting for the main one, so other clips can be worked on.

    // The current clip's new processor, owned by the clip, or null when the clip cannot
    // have one now (none current, one already, tuning not ready, an unreadable state).
    TimelineProcessor* detachClipProcessor();
    // The jobs of a clip's processor, and its result's local record, into the main
    // processor's clip state.
    void mergeClipJobs (TimelineProcessor& clipProcessor);

    //==========================================================================
    // Tuning: in getQORM every clip is tuned offline, one request at a time, and a
    // result is used only for the audio and settings it was made for.

    // Takes in a finished result, asks for the next one, and keeps the plan, the
    // processor's tuned source and timeline playback in step with the clips.
    void updateTuning();
    // True when every clip asked about that wants tuning has tuned audio made for its
    // audio and settings (all clips or only the current one; awaiting clips may be left
    // out). Always true outside getQORM's own instance.
    bool isTuningCurrent (bool allClips, bool leaveOutAwaiting) const;
    // Some visible clip's last request came back without audio.
    bool isTuningFailed() const;
    // Clips whose last request failed forget it and the settings it was for, so they
    // are asked for again.
    void forgetTuningFailures();
    // Timeline playback stopped for missing tuned audio and starts again once it exists.
    bool isPlaybackWaitingForTuning() const noexcept { return playbackWaitsForTuning; }
    // The transport stopped: nothing waits to start any more.
    void clearPlaybackWait() noexcept { playbackWaitsForTuning = false; }

    //==========================================================================
    // Export: the whole timeline (empty clip id) or one clip as a WAV.

    // Checks that an export can start and fills the plan; on failure its callbacks stay
    // empty and the result says why.
    juce::Result exportPlan (TimelineExportPlan& plan, const juce::String& clipId);
    // The plan's clip callback, on the export thread: waits for the timeline lock without
    // ever blocking on it, and fails when the rate or a clip's audio changed since the plan.
    juce::Result renderExportBlock (juce::AudioBuffer<float>& block, int64_t blockStart, juce::Thread& job,
                                    const std::vector<TimelineExportClip>& records, double sampleRate);

    //==========================================================================
    // The saved tree "capturedClips": each clip as its processor's state, the audio
    // left in the files that state names. Loading replaces every clip; children that
    // fail a check are dropped one by one.
    juce::ValueTree saveState();
    void loadState (const juce::ValueTree& tree);

    // Read by the audio thread: the overdub choice of the last take, and a take
    // whose edit is not recorded yet.
    std::atomic<bool> overdub { false };
    std::atomic<bool> takeEditPending { false };

private:
    bool isRemovable (const TimelineClip& clip, const WorkspaceUndoHistory* history) const;
    bool holdsClip (const TimelineClip* clip) const noexcept;
    // The clip the views can address: present and shown.
    TimelineClip* findVisibleClip (int64_t serial) const;
    TimelineClip* lastVisibleClip() const;
    TimelineClip& makeTake (const TimelineProcessor::ClipFields& fields, const TimelineProcessor::ClipAudio& audio);

    // Overdub: every clip the take covers gives way to the pieces the take leaves, each
    // with its own audio files; the covered clip stays hidden for undo. False, with the
    // take hidden and every clip as it was, when a piece cannot be made.
    bool splitCoveredClips (TimelineClip& take);
    // The piece of a covered clip between two timeline positions, its audio written; the
    // files it made join `created`, also when it fails.
    std::unique_ptr<TimelineClip> makeSplitClip (const TimelineClip& covered, double start, double end,
                                                 juce::Array<juce::File>& created);
    // Writes the clip's audio to the captured clips folder and points its state at the
    // files; the files it made join `created` when given.
    bool archiveClipAudio (TimelineClip& clip, juce::Array<juce::File>* created = nullptr);
    // A hidden clip's job has finished: the pieces waiting for it take their slice of the result.
    void inheritParentResult (TimelineClip& parent);
    // Collects the finished jobs of clips' own processors; true when one was collected.
    bool collectClipJobs();
    // Removes the marked clips, keeping the others in order.
    void eraseClips (const std::vector<bool>& erase);

    bool startTuningJob (TimelineClip* clip);
    bool isTunedAudioCurrent (const TimelineClip& clip) const;

    TimelineProcessor& processor;
    ClipList clips;
    TimelineClip* currentClip = nullptr;
    TimelineClip* previousClip = nullptr;
    CapturedClipPlayback playback;
    juce::var clipIdsBeforeTake;   // the visible clips when the take began: its undo step's earlier list
    int64_t nextTake = 0;

    std::unique_ptr<SourceTuning> tuningWorker;   // made on first use
    juce::String tuningClipId;                     // the request in flight: its clip,
    uint64_t tuningRequest = 0;                    // its generation (0: none),
    uint64_t tuningClipGeneration = 0;             // the clip's audio generation then
    SourceTuningSettings tuningSettings;           // and the settings asked for
    bool playbackWaitsForTuning = false;

    JUCE_DECLARE_NON_COPYABLE (CapturedClipTimeline)
};
} // namespace qorm
