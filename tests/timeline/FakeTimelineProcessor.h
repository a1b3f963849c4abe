#pragma once

#include "tests/support/AudioFixtures.h"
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
    return std::make_shared<juce::AudioBuffer<float>> (constantBuffer (channels, length, value));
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

// A visible clip placed on the timeline, its audio at the given rate.
inline TimelineClip& placeClip (CapturedClipTimeline& timeline, double start, double duration, SharedAudio original,
                                SharedAudio processed, float blend = 1.0f, double rate = 44100.0)
{
    auto record = std::make_unique<TimelineClip>();
    record->id = "clip" + juce::String (timeline.getClips().size() + 1);
    record->placed = true;
    record->start = start;
    record->duration = duration;
    record->sampleRate = rate;
    record->original = std::move (original);
    record->processed = std::move (processed);
    record->blend = blend;
    return timeline.addClip (std::move (record));
}
} // namespace qorm::test
