#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace qorm
{
// A writer of the given format onto the stream, which the writer then owns; null
// (and the stream left to the caller) when the format refuses the settings.
// 32 bits means floating point, the only 32-bit form the program writes.
std::unique_ptr<juce::AudioFormatWriter> makeAudioWriter (juce::AudioFormat& format,
                                                          std::unique_ptr<juce::OutputStream>& stream,
                                                          double sampleRate, int channels, int bitsPerSample,
                                                          int qualityOptionIndex = 0);
} // namespace qorm
