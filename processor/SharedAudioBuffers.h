#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

namespace qorm
{
// Audio shared between the message thread, workers and the audio thread travels in
// shared buffers; a writer puts a new copy in place, never changes a shared one.

// target becomes a new shared deep copy of source.
void shareAudioBufferCopy (std::shared_ptr<juce::AudioBuffer<float>>& target, const juce::AudioBuffer<float>& source);

// True when a clip's unprocessed audio of recordLength samples is exactly the first n
// samples of buffer: same length and channel count, bit for bit.
bool audioBufferPrefixEquals (const juce::AudioBuffer<float>& buffer, int64_t n,
                              const juce::AudioBuffer<float>& recordAudio, int64_t recordLength);
} // namespace qorm
