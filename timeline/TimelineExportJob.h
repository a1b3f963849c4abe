#pragma once

#include "timeline/TimelineExportPlan.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace qorm
{
// Renders a plan block by block into a temporary file next to the target and replaces
// the target only once the whole file is written. One job per export; it stays readable
// for its status after it finished.
class TimelineExportJob : public juce::Thread
{
public:
    TimelineExportJob (const juce::File& target, TimelineExportPlan plan);
    // Stops the thread and waits for it, however long the block in hand takes.
    ~TimelineExportJob() override;

    void run() override;

    // Stores the final message (empty for success), then marks the job finished.
    void finish (const juce::Result& result);
    bool isFinished() const noexcept { return finished.load(); }
    float getProgress() const noexcept { return progress.load(); }   // test seam

    // {"busy", "progress", "message"}; a finished success reads "Clip exported." or
    // "Timeline exported.".
    juce::var getStatus() const;

private:
    juce::Result exportTimeline();

    juce::File target;
    TimelineExportPlan plan;
    std::atomic<bool> finished { false };
    std::atomic<float> progress { 0.0f };
    juce::CriticalSection lock;
    juce::String message;   // under lock

    JUCE_DECLARE_NON_COPYABLE (TimelineExportJob)
};
} // namespace qorm
