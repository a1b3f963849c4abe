#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace qorm
{
// Stand-in until the standalone output limiter is built: keeps its gain and release
// coefficient but leaves the audio unchanged.
class PeakLimiter
{
public:
    void prepare (double rate)
    {
        gain = 1.0f;
        release = (float) std::exp (-1.0 / (std::max (rate, 1.0) * 0.08));
    }
    void resetGain() noexcept { gain = 1.0f; }
    void process (juce::AudioBuffer<float>&) noexcept {}

private:
    float gain = 1.0f, release = 0.0f;
};
} // namespace qorm
