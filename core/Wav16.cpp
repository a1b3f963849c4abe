#include "core/Wav16.h"
#include "core/AudioWriters.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace qorm
{
juce::MemoryBlock encodeWav16 (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::MemoryBlock bytes;

    // JUCE's writer would accept these and produce a file that no reader opens, or
    // (past 255 channels) overrun its conversion table.
    const auto channels = audio.getNumChannels();
    if (channels < 1 || channels > 255 || ! std::isfinite (sampleRate) || sampleRate < 1.0 || sampleRate > 4294967295.0)
        return bytes;

    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
    juce::WavAudioFormat wav;
    auto writer = makeAudioWriter (wav, stream, sampleRate, channels, 16);
    if (writer == nullptr)
        return {};

    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset();   // finishes the header and flushes the stream into the block
    if (! written)
        return {};
    return bytes;
}
} // namespace qorm
