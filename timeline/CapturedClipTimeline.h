#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace qorm
{
class AudioPluginAudioProcessor;

// The recording timeline of a primary instance. Stand-in until the timeline is
// built: it holds no clips, so it plays nothing and never limits a take.
class CapturedClipTimeline
{
public:
    explicit CapturedClipTimeline (AudioPluginAudioProcessor& owner) : processor (owner) {}

    void prepareToPlay (double) {}

    // Audio thread.
    void renderPlayback (juce::AudioBuffer<float>&, const juce::AudioPlayHead::PositionInfo&) noexcept {}
    void renderTimeline (juce::AudioBuffer<float>&, int64_t /*position*/, float /*blend*/, bool /*snapBlend*/) noexcept {}
    int clampRecordLength (const juce::AudioPlayHead::PositionInfo&, int n, bool& clipHit) noexcept
    {
        clipHit = false;
        return n;
    }

    std::atomic<int64_t> currentClipStart { 0 };
    std::atomic<int64_t> planEnd { 0 };

private:
    [[maybe_unused]] AudioPluginAudioProcessor& processor;
};
} // namespace qorm
