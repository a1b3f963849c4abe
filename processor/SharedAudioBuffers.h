#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

namespace qorm
{
// Audio shared between the message thread, workers and the audio thread travels in
// shared buffers; whoever writes makes the buffer its own first.

// target becomes a new shared deep copy of source.
void shareAudioBufferCopy (std::shared_ptr<juce::AudioBuffer<float>>& target, const juce::AudioBuffer<float>& source);

// The buffer to write into: the same one when this pointer is its only owner, else a
// deep copy put in its place; a new empty buffer when the pointer was empty.
juce::AudioBuffer<float>& makeAudioBufferUnique (std::shared_ptr<juce::AudioBuffer<float>>& buffer);

// True when a clip's unprocessed audio of recordLength samples is exactly the first n
// samples of buffer: same length and channel count, bit for bit.
bool audioBufferPrefixEquals (const juce::AudioBuffer<float>& buffer, int64_t n,
                              const juce::AudioBuffer<float>& recordAudio, int64_t recordLength);
} // namespace qorm
