#pragma once

#include "timeline/VocalLaneSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace qorm
{
// Stand-in until the vocal lane effects (volume, delay, reverb) are built: the lane
// passes audio through unchanged. Audio-thread safe.
class VocalLaneEffects
{
public:
    void prepare (double rate, const VocalLaneSettings&) { sampleRate = rate; }
    void reset (const VocalLaneSettings&) noexcept {}
    void process (juce::AudioBuffer<float>&, const VocalLaneSettings&, int /*activeSamples*/) noexcept {}

private:
    double sampleRate = 44100.0;
};
} // namespace qorm
