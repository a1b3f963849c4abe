#pragma once

#include "timeline/CapturedClipTimeline.h"

#include <atomic>
#include <functional>
#include <memory>

namespace qorm::test
{
// The processor side of a timeline, set by hand.
struct FakeTimelineProcessor : TimelineProcessor
{
    ~FakeTimelineProcessor() override
    {
        if (onDestroyed)
            onDestroyed();
    }

    const juce::CriticalSection& getTimelineLock() const noexcept override { return lock; }
    std::shared_ptr<WorkspaceUndoHistory> getTimelineUndoHistory() const override { return history; }
    SourceTuningSettings getGlobalTuning() const override { return globalTuning; }
    bool isTuningBypassed() const noexcept override { return bypassed; }
    double getPlaybackSampleRate() const noexcept override { return rate.load(); }

    PlayheadBlock takePlayheadBlock() noexcept override
    {
        auto block = playhead;
        block.gainResetRequested = gainReset.exchange (false);
        return block;
    }

    juce::CriticalSection lock;
    std::shared_ptr<WorkspaceUndoHistory> history = std::make_shared<WorkspaceUndoHistory>();
    SourceTuningSettings globalTuning;
    bool bypassed = false;
    std::atomic<double> rate { 44100.0 };
    PlayheadBlock playhead;
    std::atomic<bool> gainReset { false };
    std::function<void()> onDestroyed;
};

using SharedAudio = std::shared_ptr<juce::AudioBuffer<float>>;

// A buffer of one value on every channel.
inline SharedAudio constantAudio (int channels, int length, float value)
{
    auto audio = std::make_shared<juce::AudioBuffer<float>> (channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (audio->getWritePointer (c), value, length);
    return audio;
}

// A buffer whose samples tell their own index: sample i reads (i % 1000) / 1000 + offset.
inline SharedAudio indexedAudio (int channels, int length, float offset = 0.0f)
{
    auto audio = std::make_shared<juce::AudioBuffer<float>> (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            audio->setSample (c, i, (float) (i % 1000) / 1000.0f + offset);
    return audio;
}
} // namespace qorm::test
