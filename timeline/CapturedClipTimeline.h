#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <vector>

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

    // Takes and the saved tree; the stand-in keeps no clips.
    bool canAddClip() const { return true; }
    void setOverdub (bool) {}
    void rebuildPlaybackPlan (bool) {}
    void syncFromProcessor() {}
    void abandonEmptyRecording() {}
    void prepareNewTake() {}
    void trimUndoMemory() {}
    bool isSwitchingClips() const noexcept { return false; }
    juce::ValueTree saveState() const { return juce::ValueTree ("capturedClips"); }
    void loadState (const juce::ValueTree&) {}

    // Where the visible clips with audio lie, in seconds.
    struct ClipSpan
    {
        double start = 0.0, duration = 0.0;
    };
    std::vector<ClipSpan> visibleAudioSpans() const { return {}; }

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
