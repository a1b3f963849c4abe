// importAudioFile of three minutes of 44.1 kHz stereo 16-bit WAV to 48 kHz, both
// channels kept (the backing-track mode).
//   qorm_bench_importAudioFile                 in-memory benchmark, file in a temporary folder
//   qorm_bench_importAudioFile IN.wav OUT.wav  import a file and write the result as 16-bit
//                                              WAV, to time the whole job beside another tool
//                                              (sox IN.wav OUT.wav rate -v 48000)
#include "core/AudioFormats.h"
#include "bench/BenchFileMode.h"
#include "timeline/AudioFileImport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr int seconds = 180;

juce::File writeThreeMinutes (const juce::File& target)
{
    qorm::bench::writeWavFile (target.getFullPathName().toRawUTF8(), qorm::bench::threeMinutesOfStereo(), 44100.0, 16);
    return target;
}

void import44100To48000 (benchmark::State& state)
{
    juce::TemporaryFile temp (".wav");
    const auto file = writeThreeMinutes (temp.getFile());
    juce::AudioFormatManager formats;
    qorm::registerAudioFormats (formats);

    for (auto _ : state)
    {
        juce::AudioBuffer<float> out;
        double duration = 0.0;
        const auto message = qorm::importAudioFile (formats, file, 48000.0, out, duration, -1.0, true, false,
                                                    [] { return true; }, 536870912);
        if (message.isNotEmpty())
            state.SkipWithError (message.toRawUTF8());
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    state.counters["audio_s_per_s"] = benchmark::Counter ((double) state.iterations() * seconds, benchmark::Counter::kIsRate);
}
BENCHMARK (import44100To48000)->Unit (benchmark::kMillisecond);

int importFile (const char* inPath, const char* outPath)
{
    juce::AudioFormatManager formats;
    qorm::registerAudioFormats (formats);
    const auto here = juce::File::getCurrentWorkingDirectory();
    juce::AudioBuffer<float> out;
    double duration = 0.0;
    if (qorm::importAudioFile (formats, here.getChildFile (inPath), 48000.0, out, duration, -1.0, true, false,
                               [] { return true; }, 536870912)
            .isNotEmpty())
        return 1;

    return qorm::bench::writeWavFile (outPath, out, 48000.0, 16) ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    return qorm::bench::runFileModeOrBenchmarks (argc, argv, importFile);
}
