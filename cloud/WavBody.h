#pragma once

#include "cloud/JobTransport.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace qorm
{
// Largest WAV body taken from the service: a result of the size a job reply may carry.
inline constexpr juce::int64 maxWavBodyBytes = maxJobReplyBytes;

// The strict decoder of a WAV body from outside: 44 to maxWavBodyBytes bytes, "RIFF"
// and "WAVE" in place and a RIFF size that accounts for exactly the whole body; one or
// two channels at 8000 to 384000 Hz, at least one sample and no more than
// maxSampleBytes / (channels x 4) of them, and no more than the body holds; every
// sample a finite number. On success
// the buffer holds the audio (reshaped only when its shape differs) and sampleRate
// its rate; on refusal both may have been touched and must not be used.
bool decodeWavBody (const juce::MemoryBlock& body, juce::AudioBuffer<float>& audio, double& sampleRate,
                    juce::int64 maxSampleBytes);

// The job worker's decoder of a result (checked by isUsableResultWav, or the legacy
// upload's reply, which nothing checks before): any WAV JUCE reads, whole, as float, at
// 8000 to 384000 Hz, within maxResultFloatBytes and the frames the body can hold.
// Empty (0 x 0) when it cannot be decoded; sampleRate receives the result's rate.
juce::AudioBuffer<float> decodeResultWav (const juce::MemoryBlock& body, double& sampleRate);
} // namespace qorm
