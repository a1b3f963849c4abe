#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qorm
{
// A mono excerpt of about `seconds` that begins 80 ms before the singing does (the
// first 20 ms window within 20 dB of the loudest one), kept inside the valid samples.
// Writes the excerpt's start in seconds into `startSeconds`. Empty (no channels) and
// `startSeconds` untouched when less than a second is valid, the rate is unusable,
// the source has no channel or the recording is silent. Reads the source only.
juce::AudioBuffer<float> pickPreviewExcerpt (const juce::AudioBuffer<float>& source, int validSamples,
                                             double sampleRate, double seconds, double& startSeconds);
} // namespace qorm
