// renderUploadWav of a 3-minute 48 kHz stereo take: the first channel's play range,
// resampled to 44100 Hz and written as mono 16-bit WAV. "UploadRenderOnce" renders
// once, for a whole-process comparison with another tool doing the same conversion.
// "UploadRenderTenMinutes" is a secondary instance's render of a 10-minute take: what
// deleting a running preparation thread waits for.
#include "processor/AudioPluginAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int takeSeconds = 180;

std::unique_ptr<qorm::AudioPluginAudioProcessor> processorWithTake (int seconds = takeSeconds, bool secondary = false)
{
    const auto takeSamples = seconds * (int) rate;
    auto p = std::make_unique<qorm::AudioPluginAudioProcessor> (secondary);
    p->prepareToPlay (rate, 512);
    juce::AudioBuffer<float> take (2, takeSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < takeSamples; ++i)
            take.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate + c));
    p->setCapturedAudio (std::move (take));
    return p;
}

void UploadRender (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto p = processorWithTake();
    juce::MemoryBlock out;
    for (auto _ : state)
    {
        if (! p->renderUploadWav (out))
            state.SkipWithError ("render failed");
        benchmark::DoNotOptimize (out.getData());
    }
    state.counters["realtime_x"] = benchmark::Counter ((double) takeSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (UploadRender)->Unit (benchmark::kMillisecond);

void UploadRenderOnce (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto p = processorWithTake();
    juce::MemoryBlock out;
    for (auto _ : state)
        benchmark::DoNotOptimize (p->renderUploadWav (out));
}
BENCHMARK (UploadRenderOnce)->Iterations (1)->Unit (benchmark::kMillisecond);

void UploadRenderTenMinutes (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto p = processorWithTake (600, true);
    juce::MemoryBlock out;
    for (auto _ : state)
        if (! p->renderUploadWav (out))
            state.SkipWithError ("render failed");
}
BENCHMARK (UploadRenderTenMinutes)->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
