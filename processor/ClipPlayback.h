#pragma once

#include "core/GainRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace qorm
{
// Smoothstep fade-in and fade-out over fadeLength samples at both ends of a clip;
// 0 outside the clip and for clips shorter than two samples.
float edgeFadeGain (int index, int length, int fadeLength) noexcept;

// One block of the bound clip at the host position, mixed over the host's input:
// unprocessed and processed audio weighted by the blend ramp, both faded at their
// edges. Audio thread; no allocation.
struct ClipPlaybackBlock
{
    const juce::AudioBuffer<float>* unprocessed = nullptr;
    int unprocessedLength = 0;
    const juce::AudioBuffer<float>* processed = nullptr;
    int processedLength = 0;
    float blend = 0.0f;            // 0 when no processed result is present or it is muted
    bool importedOrAra = false;    // the unprocessed clip is not already on the host's track
    std::optional<int64_t> clipStart, blockStart;
    double sampleRate = 44100.0;
};

void renderClipPlaybackBlock (juce::AudioBuffer<float>& output, const ClipPlaybackBlock& clip, GainRamp& blendRamp,
                              std::atomic<uint8_t>& blendSnap) noexcept;
} // namespace qorm
