#pragma once

#include "core/SourceTuningSettings.h"
#include "timeline/CapturedClipPlayback.h"
#include "timeline/TimelineClip.h"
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
    void setCurrentClip (TimelineClip* clip) noexcept { currentClip = clip; }
    TimelineClip* getPreviousClip() const noexcept { return previousClip; }
    void setPreviousClip (TimelineClip* clip) noexcept { previousClip = clip; }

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
    void prepareToPlay (double sampleRate);
    CapturedClipPlayback& getPlayback() noexcept { return playback; }
    const CapturedClipPlayback& getPlayback() const noexcept { return playback; }

    // Audio thread: the clips over the live input at the host's playhead.
    void renderPlayback (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position) noexcept;
    // Audio thread: the clips on the standalone transport.
    void renderTimeline (juce::AudioBuffer<float>& block, int64_t position, float liveBlend, bool resetRamps) noexcept;
    // Audio thread: how much of a block a take may record. Takes are not limited yet.
    int clampRecordLength (const juce::AudioPlayHead::PositionInfo&, int samples, bool& clipHit) noexcept
    {
        clipHit = false;
        return samples;
    }

    //==========================================================================
    // Takes and the saved tree. Stand-ins until takes, clip switching and the saved
    // tree are built: a take joins no clip and the tree holds none.
    void syncFromProcessor() {}
    void abandonEmptyRecording() {}
    void prepareNewTake() {}
    bool isSwitchingClips() const noexcept { return false; }
    juce::ValueTree saveState() const { return juce::ValueTree ("capturedClips"); }
    void loadState (const juce::ValueTree&) {}

    // Read by the audio thread: the overdub choice of the last take, and a take
    // whose edit is not recorded yet.
    std::atomic<bool> overdub { false };
    std::atomic<bool> takeEditPending { false };

private:
    void timerCallback() override {}
    bool isRemovable (const TimelineClip& clip, const WorkspaceUndoHistory* history) const;

    TimelineProcessor& processor;
    ClipList clips;
    TimelineClip* currentClip = nullptr;
    TimelineClip* previousClip = nullptr;
    CapturedClipPlayback playback;
    int64_t nextTake = 0;

    JUCE_DECLARE_NON_COPYABLE (CapturedClipTimeline)
};
} // namespace qorm
