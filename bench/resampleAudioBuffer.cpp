// resampleAudioBuffer from 44.1 kHz to 48 kHz over three minutes of stereo audio.
//   qorm_bench_resampleAudioBuffer                 in-memory benchmark
//   qorm_bench_resampleAudioBuffer IN.wav OUT.wav  read, resample and write a file, to
//                                                  time the whole job beside another tool
#include "bench/BenchFileMode.h"
#include "platform/Resampler.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace
{
void resample44100To48000 (benchmark::State& state)
{
    const auto source = qorm::bench::threeMinutesOfStereo();
    for (auto _ : state)
    {
        auto out = qorm::resampleAudioBuffer (source, 44100.0, 48000.0);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    state.counters["audio_s_per_s"] = benchmark::Counter ((double) state.iterations() * 180.0, benchmark::Counter::kIsRate);
}
// The channels run on threads of their own: timed by the clock.
BENCHMARK (resample44100To48000)->Unit (benchmark::kMillisecond)->UseRealTime();

int resampleFile (const char* inPath, const char* outPath)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (juce::File::getCurrentWorkingDirectory().getChildFile (inPath)), true));
    if (reader == nullptr)
        return 1;
    juce::AudioBuffer<float> source ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&source, 0, source.getNumSamples(), 0, true, true);

    const auto out = qorm::resampleAudioBuffer (source, reader->sampleRate, 48000.0);
    return qorm::bench::writeWavFile (outPath, out, 48000.0, 32) ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    return qorm::bench::runFileModeOrBenchmarks (argc, argv, resampleFile);
}
