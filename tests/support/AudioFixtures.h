#pragma once

#include "core/AudioWriters.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace qorm::test
{
// A buffer of one value on every channel.
inline juce::AudioBuffer<float> constantBuffer (int channels, int length, float value)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, length);
    return buffer;
}

// Writes the audio as a WAV file (32 bits means float), replacing what was there.
inline bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    auto writer = makeAudioWriter (format, stream, rate, audio.getNumChannels(), bits);
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// The WAV file's audio and rate; no channels when it cannot be read.
inline juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// A source in memory, read the way a format reader reads a file (silence past its
// ends); every read fails while the flag, when given, holds.
class BufferAudioReader : public juce::AudioFormatReader
{
public:
    BufferAudioReader (juce::AudioBuffer<float> samples, double rate, std::shared_ptr<std::atomic<bool>> failing = {})
        : juce::AudioFormatReader (nullptr, "memory"), audio (std::move (samples)), fails (std::move (failing))
    {
        sampleRate = rate;
        numChannels = (unsigned int) audio.getNumChannels();
        lengthInSamples = audio.getNumSamples();
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int n) override
    {
        if (fails != nullptr && fails->load())
            return false;
        for (int c = 0; c < numDest; ++c)
        {
            if (dest[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*> (dest[c]) + offset;
            for (int i = 0; i < n; ++i)
            {
                const auto at = start + i;
                out[i] = at >= 0 && at < audio.getNumSamples() && c < audio.getNumChannels() ? audio.getSample (c, (int) at) : 0.0f;
            }
        }
        return true;
    }

private:
    juce::AudioBuffer<float> audio;
    std::shared_ptr<std::atomic<bool>> fails;
};

// Runs an outside tool (sox, flac, opusenc); false when it is missing or fails.
inline bool runTool (const juce::StringArray& command, int timeoutMs = 60000)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdErr))
        return false;
    process.readAllProcessOutput();
    return process.waitForProcessToFinish (timeoutMs) && process.getExitCode() == 0;
}
} // namespace qorm::test
