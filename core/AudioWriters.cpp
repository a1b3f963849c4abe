/*
 * Builds a format writer from plain settings, asking for floating point at 32 bits and leaving the
 * sample format automatic at other depths.
 */
#include "core/AudioWriters.h"

namespace qorm
{
std::unique_ptr<juce::AudioFormatWriter> makeAudioWriter (juce::AudioFormat& format,
                                                          std::unique_ptr<juce::OutputStream>& stream,
                                                          double sampleRate, int channels, int bitsPerSample,
                                                          int qualityOptionIndex)
{
    if (stream == nullptr)
        return nullptr;

    using Options = juce::AudioFormatWriterOptions;
    // The sample format is stated outright so that 32 bits cannot be taken as integer samples.
    const auto options = Options{}.withSampleRate (sampleRate)
                                  .withNumChannels (channels)
                                  .withBitsPerSample (bitsPerSample)
                                  .withQualityOptionIndex (qualityOptionIndex)
                                  .withSampleFormat (bitsPerSample == 32 ? Options::SampleFormat::floatingPoint
                                                                         : Options::SampleFormat::automatic);
    // After success the caller's stream pointer is empty, and destroying the writer is what closes
    // the output.
    return format.createWriterFor (stream, options);
}
} // namespace qorm
