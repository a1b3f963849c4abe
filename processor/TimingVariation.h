#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qorm
{
// The client-side effect behind the "timing" parameter (0 loose .. 50 tight is
// clamped to 0..50): reads the take through a slowly wandering delay of about
// timing ms +/- 5.4 %, seeded from the audio itself so the same take always drifts
// the same way. Returns one channel of count + tail + 4 samples, or an empty
// buffer for unusable input. Offline only; never on the audio thread.
juce::AudioBuffer<float> applyTimingVariation (const float* samples, int count, double sampleRate, float timing);
} // namespace qorm
