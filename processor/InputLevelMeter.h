#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace qorm
{
// Input level of the take being captured, 0..1 over -60..0 dBFS of the loudest
// channel's RMS. Written by the audio thread, read by the views on any thread; a
// level older than 250 ms reads as silence, so a stalled capture shows no signal.
class InputLevelMeter
{
public:
    void update (const juce::AudioBuffer<float>& block, int count, int channels) noexcept;
    void update (const juce::AudioBuffer<float>& block, int count, int channels, uint32_t nowMs) noexcept;
    void clear() noexcept { level.store (0.0f); }

    float read (bool capturing) const noexcept;   // test seam
    float read (bool capturing, uint32_t nowMs) const noexcept;

    static constexpr uint32_t maxAgeMs = 250;

private:
    std::atomic<float> level { 0.0f };
    std::atomic<uint32_t> stampMs { 0 };
};
} // namespace qorm
