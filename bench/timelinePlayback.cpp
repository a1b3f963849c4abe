// The captured clip timeline's two renderers at 48 kHz, 64- and 512-sample blocks, for
// 1, 64 and 1022 clips laid end to end (0.5 s each, all with a result). "budget_pct"
// is the share of the real-time budget of one block (64 / 48000 s = 1.333 ms) that
// rendering it takes, in percent.
//   steady: no blend changes, so no ramp moves;
//   ramping: every clip's blend changes every block, so every ramp moves on every
//            sample (the worst case of the playhead renderer).
#include "bench/RealtimeBudget.h"
#include "timeline/CapturedClipPlayback.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using qorm::CapturedClipPlayback;

constexpr double rate = 48000.0;
constexpr int64_t clipLength = 24000;

std::shared_ptr<juce::AudioBuffer<float>> tone (float level)
{
    auto audio = std::make_shared<juce::AudioBuffer<float>> (2, (int) clipLength);
    for (int i = 0; i < (int) clipLength; ++i)
        for (int c = 0; c < 2; ++c)
            audio->setSample (c, i, level * (float) std::sin (i * 0.031 + c));
    return audio;
}

void publish (CapturedClipPlayback& playback, int clips, bool live)
{
    const auto original = tone (0.4f), processed = tone (0.3f);
    CapturedClipPlayback::Plan plan;
    plan.sampleRate = rate;
    plan.timelineEndSample = clips * clipLength;
    for (int i = 0; i < clips; ++i)
    {
        CapturedClipPlayback::PlaybackClip clip;
        clip.key = i + 1;
        clip.original = original;
        clip.processed = processed;
        clip.startSample = i * clipLength;
        clip.endSample = (i + 1) * clipLength;
        clip.timelineEndSample = plan.timelineEndSample;
        clip.blend = 0.5f;
        clip.live = live;
        plan.clips.push_back (clip);
    }
    playback.setPlan (std::move (plan));
}

template <bool atPlayhead, bool ramping>
void render (benchmark::State& state)
{
    const auto clips = (int) state.range (0);
    const auto block = (int) state.range (1);
    CapturedClipPlayback playback;
    publish (playback, clips, ramping);
    juce::AudioBuffer<float> buffer (2, block);
    buffer.clear();
    const auto end = clips * clipLength;
    int64_t at = 0;
    bool flip = false;

    for (auto _ : state)
    {
        const auto liveBlend = ramping && (flip = ! flip) ? 0.3f : 0.7f;
        if constexpr (atPlayhead)
            playback.renderAtPlayhead (buffer, at, liveBlend, true, false, 0, 0);
        else
            playback.renderTimeline (buffer, at, liveBlend, false);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        at = at + block >= end ? 0 : at + block;
    }
    qorm::bench::setBudgetCounter (state, block, rate);
}

void arguments (benchmark::internal::Benchmark* b)
{
    for (int clips : { 1, 64, 1022 })
        for (int block : { 64, 512 })
            b->Args ({ clips, block });
    b->ArgNames ({ "clips", "block" });
}

BENCHMARK (render<true, false>)->Name ("renderAtPlayhead/steady")->Apply (arguments);
BENCHMARK (render<true, true>)->Name ("renderAtPlayhead/ramping")->Apply (arguments);
BENCHMARK (render<false, false>)->Name ("renderTimeline/steady")->Apply (arguments);
BENCHMARK (render<false, true>)->Name ("renderTimeline/ramping")->Apply (arguments);
} // namespace

BENCHMARK_MAIN();
