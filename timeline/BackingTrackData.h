#pragma once

#include "processor/GainRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace qorm
{
// A decoded backing track as the audio thread plays it. Stand-in until backing tracks
// are built: it plays nothing.
struct BackingTrackData
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 44100.0;

    void render (juce::AudioBuffer<float>&, int64_t /*position*/, GainRamp&, float) const noexcept {}
};
} // namespace qorm
