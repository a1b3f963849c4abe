#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qorm
{
// A complete 16-bit PCM WAV file in memory: every channel and sample of the buffer,
// no metadata chunks, samples beyond full scale clipped. Empty when no writer can be
// made (no channels, an unusable rate).
juce::MemoryBlock encodeWav16 (const juce::AudioBuffer<float>& audio, double sampleRate);
} // namespace qorm
