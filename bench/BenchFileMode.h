#pragma once

#include "core/AudioWriters.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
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

// The three minutes of 44.1 kHz stereo the conversion benchmarks time: two tones with
// a little noise.
inline juce::AudioBuffer<float> threeMinutesOfStereo()
{
    constexpr int length = 44100 * 180;
    juce::AudioBuffer<float> audio (2, length);
    juce::Random random (7);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.3f * (float) std::sin (i * (0.05 + 0.01 * c)) + 0.1f * (random.nextFloat() - 0.5f));
    return audio;
}
} // namespace qorm::bench
