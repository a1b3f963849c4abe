#pragma once

#include "core/AudioWriters.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace qorm::test
{
// Writes the audio as a WAV file (32 bits means float), replacing what was there.
inline bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    auto writer = makeAudioWriter (format, stream, rate, audio.getNumChannels(), bits);
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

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
