#pragma once

#include "core/AudioWriters.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace qorm::bench
{
// Benchmark programs that also convert one file (IN OUT on the command line), so a
// whole-process run can be timed beside the reference tools.
inline int runFileModeOrBenchmarks (int argc, char** argv, const std::function<int (const char*, const char*)>& convertFile)
{
    if (argc == 3 && argv[1][0] != '-')
        return convertFile (argv[1], argv[2]);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Replaces the file (relative to the working folder) with the audio as WAV.
inline bool writeWavFile (const char* path, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    target.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (target);
    auto writer = makeAudioWriter (wav, stream, rate, audio.getNumChannels(), bits);
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace qorm::bench
