// What the clip views run per audio block, per paint and per drag step.
// "budget_pct": the share of a 64-sample block at 48 kHz (1.333 ms) that the live peak
// strip takes. "frame_pct": the share of one 60 Hz frame (16.7 ms) a paint or a drag
// step takes; 100 would leave no time to draw anything else.
#include "bench/RealtimeBudget.h"
#include "processor/PeakStrip.h"
#include "views/ClipPresentation.h"
#include "views/WaveformPath.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr double frameSeconds = 1.0 / 60.0;
constexpr int stripSeconds = 90;
constexpr int entryCount = 1022;

void setFrameCounter (benchmark::State& state)
{
    state.counters["frame_pct"] = benchmark::Counter ((double) state.iterations() * frameSeconds / 100.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

juce::AudioBuffer<float> toneBlock (int n)
{
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, 0.6f * std::sin ((float) i * 0.05f + (float) c));
    return b;
}

void peakStripAddBlock (benchmark::State& state)
{
    constexpr int block = 64;
    qorm::PeakStrip strip;
    const auto capacity = (int64_t) rate * stripSeconds;
    strip.prepare (capacity, rate);
    const auto buffer = toneBlock (block);
    int64_t fed = 0;
    for (auto _ : state)
    {
        // Start over before the strip fills, so every block does the full work.
        if ((fed += block) >= capacity)
        {
            strip.resetCounters();
            fed = 0;
        }
        strip.addBlock (buffer, block);
        benchmark::ClobberMemory();
    }
    qorm::bench::setBudgetCounter (state, block, rate);
}

void peakStripMakePath (benchmark::State& state)
{
    qorm::PeakStrip strip;
    strip.prepare ((int64_t) rate * stripSeconds, rate);
    const auto buffer = toneBlock (4800);
    for (int i = 0; i < stripSeconds * 10; ++i)
        strip.addBlock (buffer, buffer.getNumSamples());
    const auto width = (float) state.range (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (strip.makePath ({ 0.0f, 0.0f, width, 120.0f }, 0.0, stripSeconds, 0.0));
    setFrameCounter (state);
}

void waveformPath (benchmark::State& state)
{
    qorm::AsyncWaveform::Result result;
    for (int i = 0; i < 4096; ++i)
        result.points.push_back ({ 0.5f + 0.4f * std::sin ((float) i * 0.01f), 0.4f });
    for (auto _ : state)
        benchmark::DoNotOptimize (qorm::makeWaveformPath ({ 0.0f, 0.0f, 4096.0f, 120.0f }, result, 1.0f, 0.0f, 1.0f));
    setFrameCounter (state);
}

// A dense host session: eight tracks of clips with small gaps and some overlaps.
std::vector<qorm::ClipTimelineEntry> session()
{
    std::vector<qorm::ClipTimelineEntry> entries ((size_t) entryCount);
    for (int i = 0; i < entryCount; ++i)
    {
        auto& e = entries[(size_t) i];
        e.key = i + 1;
        e.laneOrder = i % 8;
        e.start = (i / 8) * 2.5 + (i % 3) * 0.3;
        e.duration = 2.0 + (i % 5) * 0.2;
        e.sourceSpan = e.duration;
        e.sourceExtent = e.duration + 1.0;
    }
    return entries;
}

void assignLanes (benchmark::State& state)
{
    const auto entries = session();
    for (auto _ : state)
        benchmark::DoNotOptimize (qorm::assignLanes (entries));
    setFrameCounter (state);
}

void computeClipEdit (benchmark::State& state)
{
    const auto entries = session();
    const auto& dragged = entries[entryCount / 2];
    const auto mode = (int) state.range (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (qorm::computeClipEdit (dragged, entries, mode, 3.7, 0.1, 12.0, rate, false));
    setFrameCounter (state);
}
} // namespace

BENCHMARK (peakStripAddBlock);
BENCHMARK (peakStripMakePath)->Arg (1600)->Arg (8192);
BENCHMARK (waveformPath);
BENCHMARK (assignLanes);
BENCHMARK (computeClipEdit)->Arg (qorm::clipEditMove)->Arg (qorm::clipEditTrimEnd);
BENCHMARK_MAIN();
