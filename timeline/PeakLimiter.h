#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qorm
{
// The output limiter: keeps every sample under -1 dBFS with a soft knee from -2 dBFS,
// attacks at once and releases over 80 ms; non-finite samples become 0. Its gain
// carries from block to block. process allocates nothing.
class PeakLimiter
{
public:
    // Release for a rate (44100 when it is unusable); gain back to 1.
    void prepare (double sampleRate) noexcept;
    void resetGain() noexcept { gain = 1.0; }
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    double currentGain() const noexcept { return gain; }   // test seam

private:
    double gain = 1.0;
    double releaseCoefficient = 0.0;
};
} // namespace qorm
