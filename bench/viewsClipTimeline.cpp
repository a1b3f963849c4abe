// The clip timeline view over 1022 clips of 0.5 s (the most the timeline model
// holds), on one lane of getQORM and on three ARA tracks. The view polls the model
// every 100 ms (16 ms while recording) and runs its frame step on every display frame.
// "frame_pct": the share of one 60 Hz frame (16.7 ms) that a forced model poll
// (snapshot copy and comparison, rows, content range, thumbnails, and the cached
// waveform path of every visible clip) or a frame step with a moving playhead takes.
#include "tests/support/gui/BareDisplay.h"
#include "tests/support/gui/ClipTimelineInspector.h"
#include "tests/support/MessageLoop.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace qorm;
using test::FakeTimelineProcessor;
using View = ClipTimelineComponent<FakeTimelineProcessor>;
using Inspector = ClipTimelineInspector<FakeTimelineProcessor>;

constexpr int clipCount = 1022;
constexpr double clipSeconds = 0.5;
constexpr double frameSeconds = 1.0 / 60.0;

void setFrameCounter (benchmark::State& state)
{
    state.counters["frame_pct"] = benchmark::Counter ((double) state.iterations() * frameSeconds / 100.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One lane of takes back to back, or three ARA tracks with their clips side by side.
// Every clip has audio, so the visible ones get overviews.
std::unique_ptr<FakeTimelineProcessor> makeSession (bool ara)
{
    auto processor = std::make_unique<FakeTimelineProcessor> (ara ? FakeTimelineProcessor::Mode::ara
                                                                  : FakeTimelineProcessor::Mode::standalone);
    const auto tracks = ara ? 3 : 1;
    for (int i = 0; i < clipCount; ++i)
    {
        const auto key = (int64_t) i + 1;
        processor->snapshot.entries.push_back (
            test::makeTimelineEntry (key, (double) (i / tracks) * clipSeconds, clipSeconds, i % tracks));
        processor->setClipAudio (key, clipSeconds);
    }
    processor->storeViewFromOutside (juce::JSON::parse (R"({"start": 30, "span": 16, "overview": false})"));
    return processor;
}

struct Session
{
    explicit Session (bool ara) : processor (makeSession (ara)), view (*processor, true, false, 16.0), inspector (view)
    {
        view.setSize (1200, 190);
        // Polls until the visible clips' overviews are loaded, so that a poll finds
        // them ready, as it does once a session has been open a while.
        for (int i = 0, started = -1; i < 2000 && (started != inspector.generatedCount() || ! inspector.allLoaded()); ++i)
        {
            started = inspector.generatedCount();
            inspector.poll();
            test::pumpMessagesFor (2);
        }
    }

    void drawVisiblePaths()
    {
        for (size_t i = 0; i < processor->snapshot.entries.size(); ++i)
        {
            const auto& entry = processor->snapshot.entries[i];
            const auto area = inspector.clipBounds (i);
            if (area.getRight() < 0.0f || area.getX() > (float) view.getWidth())
                continue;
            if (auto* thumbnail = inspector.thumbnail (entry.waveformKey))
                benchmark::DoNotOptimize (inspector.path (entry.key, *thumbnail, area, 0.0, clipSeconds));
        }
    }

    std::unique_ptr<FakeTimelineProcessor> processor;
    View view;
    Inspector inspector;
};

void forcedModelPoll (benchmark::State& state)
{
    Session session (state.range (0) != 0);
    session.drawVisiblePaths();
    const auto builds = session.inspector.pathBuildCount();
    for (auto _ : state)
    {
        session.inspector.poll();
        session.drawVisiblePaths();
    }
    if (session.inspector.pathBuildCount() != builds)
        state.SkipWithError ("an unchanged poll rebuilt waveform paths");
    state.counters["thumbnails"] = (double) session.inspector.thumbnailCount();
    setFrameCounter (state);
}

void frameStepWithMovingPlayhead (benchmark::State& state)
{
    Session session (state.range (0) != 0);
    auto& transport = session.processor->transport;
    transport.hasPosition = transport.transportKnown = transport.isPlaying = true;
    double playhead = 30.0;
    for (auto _ : state)
    {
        playhead += frameSeconds;
        transport.timeInSamples = (int64_t) std::llround (playhead * 44100.0);
        transport.publishedAtSeconds = session.inspector.now + frameSeconds;
        session.inspector.frame (frameSeconds);
    }
    setFrameCounter (state);
}
} // namespace

BENCHMARK (forcedModelPoll)->ArgName ("ara")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (frameStepWithMovingPlayhead)->ArgName ("ara")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    test::prepareBareDisplay();
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
