// processBlock at 48 kHz with 64-sample blocks while a processed clip plays at blend
// 0.5. "budget_pct" is the share of the real-time budget (64 / 48000 s = 1.333 ms a
// block) that one block takes, in percent: 100 would use all of it.
#include "bench/RealtimeBudget.h"
#include "processor/AudioPluginAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 64;
constexpr int clipSeconds = 10;

struct Transport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

void fillTone (juce::AudioBuffer<float>& b, double& phase, float level)
{
    for (int i = 0; i < b.getNumSamples(); ++i, phase += 0.0627)
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample (c, i, level * (float) std::sin (phase + c));
}

void processBlockWithProcessedClip (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    qorm::AudioPluginAudioProcessor processor (false);
    Transport transport;
    processor.setPlayHead (&transport);
    processor.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double phase = 0.0;
    const int64_t clipLength = (int64_t) rate * clipSeconds;

    // Record the unprocessed clip through the capture path, then give it a result.
    processor.armCapture();
    transport.info.setIsPlaying (true);
    for (int64_t at = 0; at < clipLength; at += block)
    {
        transport.info.setTimeInSamples (at);
        fillTone (buffer, phase, 0.5f);
        processor.processBlock (buffer, midi);
    }
    transport.info.setIsPlaying (false);
    processor.processBlock (buffer, midi);
    processor.finishRecordedTake();

    juce::AudioBuffer<float> processed (2, (int) clipLength);
    fillTone (processed, phase, 0.4f);
    processor.setProcessedAudio (std::move (processed));
    processor.getParameterState().getParameter ("blend")->setValueNotifyingHost (0.5f);
    processor.prepareToPlay (rate, block);

    transport.info.setIsPlaying (true);
    int64_t at = 0;
    fillTone (buffer, phase, 0.5f);
    for (auto _ : state)
    {
        transport.info.setTimeInSamples (at);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        at = (at + block) % clipLength;
    }
    qorm::bench::setBudgetCounter (state, block, rate);
}
BENCHMARK (processBlockWithProcessedClip);
} // namespace

BENCHMARK_MAIN();
