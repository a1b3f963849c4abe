// Source tuning of a 60 s, 48 kHz vocal-like take: a saw with vibrato singing a slow
// melody with short breaths, pulled towards C major at full strength.
//   qorm_bench_timelineSourceTuning                 render, and the pitch analysis alone
//   qorm_bench_timelineSourceTuning take OUT.wav    write the take, to time qorm-tune
//                                                   beside another tool on the same file
#include "bench/BenchFileMode.h"
#include "timeline/SourceTuning.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr double rate = 48000.0;
constexpr int seconds = 60;

juce::AudioBuffer<float> vocalLikeTake()
{
    // Notes a little off their pitches, two seconds each, with 0.3 s breaths.
    const double melody[] = { 57.3, 59.8, 61.2, 62.6, 64.3, 61.8, 59.4, 57.7 };
    const auto length = (int) rate * seconds;
    juce::AudioBuffer<float> take (1, length);
    const auto twoPi = juce::MathConstants<double>::twoPi;
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const auto t = i / rate;
        const auto note = melody[(int) (t / 2.0) % 8];
        const auto withinNote = std::fmod (t, 2.0);
        const auto vibrato = 0.35 * std::sin (twoPi * 5.5 * t);
        phase += 440.0 * std::pow (2.0, (note + vibrato - 69.0) / 12.0) / rate;
        double value = 0.0;
        for (int h = 1; h <= 12; ++h)
            value += std::sin (twoPi * h * phase) / h;
        const auto envelope = withinNote < 1.7 ? std::min (1.0, withinNote / 0.03) * std::min (1.0, (1.7 - withinNote) / 0.03) : 0.0;
        take.setSample (0, i, (float) (0.25 * value * envelope));
    }
    return take;
}

const juce::AudioBuffer<float>& take()
{
    static const auto audio = vocalLikeTake();
    return audio;
}

const std::function<bool()> always = [] { return true; };

void renderSixtySeconds (benchmark::State& state)
{
    const auto& source = take();
    for (auto _ : state)
    {
        auto tuned = qorm::SourceTuning::render (source, rate, { 1.0f, 0, "maj" }, always);
        benchmark::DoNotOptimize (tuned.get());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter ((double) state.iterations() * seconds, benchmark::Counter::kIsRate);
}
BENCHMARK (renderSixtySeconds)->Unit (benchmark::kMillisecond);

void analyseSixtySeconds (benchmark::State& state)
{
    const auto& source = take();
    for (auto _ : state)
    {
        auto analysis = qorm::SourceTuning::analyse (source, rate, always);
        benchmark::DoNotOptimize (analysis.get());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter ((double) state.iterations() * seconds, benchmark::Counter::kIsRate);
}
BENCHMARK (analyseSixtySeconds)->Unit (benchmark::kMillisecond);

int writeTake (const char* path)
{
    return qorm::bench::writeWavFile (path, take(), rate, 24) ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], "take") == 0)
        return writeTake (argv[2]);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
