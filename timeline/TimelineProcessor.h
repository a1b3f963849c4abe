#pragma once

#include "core/SourceTuningSettings.h"
#include "core/WorkspaceUndoHistory.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace qorm
{
// What the captured clip timeline needs of the processor that owns it, so the
// timeline stays a plain model: the processor implements this, and a clip's own
// processor is held through it too.
class TimelineProcessor
{
public:
    virtual ~TimelineProcessor() = default;

    //==========================================================================
    // Message thread.

    // The processor's critical section: the timeline's records change under it.
    virtual const juce::CriticalSection& getTimelineLock() const noexcept = 0;
    virtual std::shared_ptr<WorkspaceUndoHistory> getTimelineUndoHistory() const = 0;
    virtual SourceTuningSettings getGlobalTuning() const = 0;
    // While set, the timeline plays untuned audio and never waits for tuning.
    virtual bool isTuningBypassed() const noexcept = 0;

    //==========================================================================
    // Any thread: the device rate clip positions are counted in; not finite or 0
    // while no output is open.
    virtual double getPlaybackSampleRate() const noexcept = 0;

    //==========================================================================
    // Audio thread, once per block that plays at the host's playhead.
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
