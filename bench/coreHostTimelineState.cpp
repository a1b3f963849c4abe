/*
 * Times publishing a timeline snapshot, reading one back, and the two in turn, each on a single
 * thread with a state of its own, so no contention between threads is measured.
 */
#include "core/HostTimelineState.h"

#include <benchmark/benchmark.h>

using namespace qorm;

namespace
{
HostTimelineSnapshot playingSnapshot()
{
    HostTimelineSnapshot s;
    s.hasPosition = s.isPlaying = s.hasMusicalTime = s.transportKnown = true;
    // The fields agree with each other: 480000 samples at 48 kHz are 10 s, which at 120 bpm are 20
    // quarter notes.
    s.timeInSamples = 480000;
    s.sampleRate = 48000.0;
    s.bpm = 120.0;
    s.ppqPosition = 20.0;
    s.ppqPositionOfLastBarStart = 20.0;
    s.barCount = 5;
    return s;
}

void publish (benchmark::State& state)
{
    HostTimelineState timeline;
    auto snapshot = playingSnapshot();
    for (auto _ : state)
    {
        // Moving the time by one sample makes each published snapshot differ from the last.
        ++snapshot.timeInSamples;
        timeline.publish (snapshot);
        benchmark::ClobberMemory();
    }
}

void read (benchmark::State& state)
{
    HostTimelineState timeline;
    timeline.publish (playingSnapshot());
    for (auto _ : state)
        benchmark::DoNotOptimize (timeline.read());
}

// One audio block's publication followed by one reader's look.
void publishThenRead (benchmark::State& state)
{
    HostTimelineState timeline;
    auto snapshot = playingSnapshot();
    for (auto _ : state)
    {
        ++snapshot.timeInSamples;
        timeline.publish (snapshot);
        benchmark::DoNotOptimize (timeline.read());
    }
}
} // namespace

BENCHMARK (publish);
BENCHMARK (read);
BENCHMARK (publishThenRead);
BENCHMARK_MAIN();
