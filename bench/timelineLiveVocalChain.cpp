// The live vocal chain at 48 kHz with correction, reverb and delay on, fed a sung
// note (a saw with vibrato, a little off its pitch), and the live pitch corrector
// alone. "budget_pct" is the share of a block's real-time budget (block / 48000 s)
// that processing it takes, in percent: 100 would use all of it. Denormals are
// flushed, as on the processor's audio thread.
#include "bench/RealtimeBudget.h"
#include "timeline/LiveVocalChain.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;

struct Voice
{
    double phase = 0.0, time = 0.0;

    void fill (float* samples, int count)
    {
        const auto twoPi = juce::MathConstants<double>::twoPi;
        for (int i = 0; i < count; ++i, time += 1.0 / rate)
        {
            phase += 440.0 * std::pow (2.0, (57.4 + 0.3 * std::sin (twoPi * 5.5 * time) - 69.0) / 12.0) / rate;
            double value = 0.0;
            for (int h = 1; h <= 8; ++h)
                value += std::sin (twoPi * h * phase) / h;
            samples[i] = (float) (0.3 * value);
        }
    }
};

// A few seconds of voice, looped, so the benchmark times the chain and not the voice.
juce::AudioBuffer<float> voiceLoop()
{
    juce::AudioBuffer<float> audio (1, (int) rate * 4);
    Voice voice;
    voice.fill (audio.getWritePointer (0), audio.getNumSamples());
    return audio;
}

void liveVocalChain (benchmark::State& state)
{
    const auto block = (int) state.range (0);
    qorm::VocalLaneSettings lane;
    lane.reverb = 0.4f;
    lane.delay = 0.3f;
    lane.note = 3;
    lane.feedback = 0.4f;
    qorm::LiveVocalChain chain;
    chain.prepare (rate, block, lane);
    const juce::ScopedNoDenormals noDenormals;

    const auto loop = voiceLoop();
    int at = 0;
    for (auto _ : state)
    {
        const juce::AudioBuffer<float> input (const_cast<float* const*> (loop.getArrayOfReadPointers()), 1, at, block);
        chain.process (input, true, lane, { 1.0f, 9, 1 });
        benchmark::DoNotOptimize (chain.getWork().getReadPointer (0));
        at = (at + block) % (loop.getNumSamples() - block);
    }
    qorm::bench::setBudgetCounter (state, block, rate);
}
BENCHMARK (liveVocalChain)->Arg (64)->Arg (512);

void livePitchCorrector (benchmark::State& state)
{
    const auto block = (int) state.range (0);
    auto corrector = qorm::LivePitchCorrector::create (rate);
    const juce::ScopedNoDenormals noDenormals;
    const auto loop = voiceLoop();
    juce::AudioBuffer<float> work (1, block);
    int at = 0;
    for (auto _ : state)
    {
        work.copyFrom (0, 0, loop, 0, at, block);   // a few floats: noise beside the corrector
        qorm::LivePitchSettings settings { 1.0f, 9, 1 };
        corrector->process (work.getWritePointer (0), block, settings);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        at = (at + block) % (loop.getNumSamples() - block);
    }
    qorm::bench::setBudgetCounter (state, block, rate);
}
BENCHMARK (livePitchCorrector)->Arg (64)->Arg (512);
} // namespace

BENCHMARK_MAIN();
