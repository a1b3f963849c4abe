// The ARA playback renderer on the test host, with the plug-in's own code:
// - processBlock at 48 kHz and 64 samples, 8 overlapping regions each playing a
//   result. "budget_pct" is the share of the real-time budget (64 / 48000 s) one
//   block takes, in percent.
// - preparing ten minutes of stereo: the host's release and prepare, which load every
//   needed range on the sample-reading thread (through the rate converter for the
//   44.1 kHz source).
#include "ara/plugin/YourPlaybackRenderer.h"
#include "bench/RealtimeBudget.h"
#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace qorm;
using namespace qorm::test;

constexpr double rate = 48000.0;
constexpr int block = 64;
constexpr int regions = 8;

void playbackRendererEightRegionsWithResults (benchmark::State& state)
{
    auto host = makeInProcessQormHost();
    auto document = host->createDocument ("Bench");
    auto& doc = *document;
    auto& track = doc.addRegionSequence ("Track", doc.addMusicalContext ("Timeline"));
    // The source is 12 s long, so an 8 s region still fits from the largest offset used below:
    // 1.35 + 8 = 9.35 s.
    auto& take = doc.addAudioSource ("Take", makeAraTestTone (2, (int) (12 * rate), rate), rate);
    auto& edit = doc.addAudioModification (take, "Take edit");
    // All eight regions share one modification and one track. Their offsets grow by only 0.1 s and
    // 0.05 s a step, up to 0.7 and 1.35 for region 7, so regions of 8 s keep a long stretch in
    // common. The names must stay distinct, as the loops below look each region up by name.
    for (int i = 0; i < regions; ++i)
        doc.addPlaybackRegion (edit, track, AraPlacement::of (0.1 * i, 8.0, 1.0 + 0.05 * i), "Region " + juce::String (i));
    auto& insert = doc.addInstance (&track, ARA::kARAPlaybackRendererRole, "Insert");
    insert.prepare (rate, block);

    auto& controller = *controllerOf (doc);
    auto& renderer = *processorOf (insert).getPlaybackRenderer<YourPlaybackRenderer>();
    for (int i = 0; i < regions; ++i)
    {
        auto* region = plugInRegionNamed (doc, "Region " + juce::String (i));
        auto clip = std::make_shared<AraArchivedClip>();
        clip->rate = rate;
        // The clip starts where its region starts in the modification, and both tones last 8 s to
        // cover the region's duration.
        clip->sourceStart = clip->regionStart = region->getStartInAudioModificationTime();
        clip->regionDuration = region->getDurationInPlaybackTime();
        clip->unprocessed = makeAraTestTone (2, (int) (8 * rate), rate, 300.0);
        clip->processed = makeAraTestTone (2, (int) (8 * rate), rate, 500.0);
        clip->blend.store (0.7f);
        controller.setRenderedResult (region, clip);
    }
    // The results are set through the controller but looked up through the renderer, so messages
    // are pumped until the renderer finds one for each region. Timing that began sooner could
    // include blocks without results.
    pumpMessagesUntil ([&]
    {
        for (int i = 0; i < regions; ++i)
            if (renderer.renderedResultFor (plugInRegionNamed (doc, "Region " + juce::String (i))) == nullptr)
                return false;
        return true;
    });

    juce::AudioBuffer<float> buffer (2, block);
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);
    const auto first = (int64_t) (1.5 * rate), last = (int64_t) (8.5 * rate);
    auto at = first;
    for (auto _ : state)
    {
        position.setTimeInSamples (at);
        benchmark::DoNotOptimize (renderer.processBlock (buffer, juce::AudioProcessor::Realtime::yes, position));
        // The stretch from 72000 to 408000 holds exactly 5250 blocks of 64. The last one starts at
        // 407936, and the next goes back to the first, however many iterations run.
        at = at + block < last ? at + block : first;
    }
    qorm::bench::setBudgetCounter (state, block, rate);
    doc.close();
}
BENCHMARK (playbackRendererEightRegionsWithResults);

void prepareTenMinutesOfStereo (benchmark::State& state)
{
    const auto sourceRate = (double) state.range (0);
    auto host = makeInProcessQormHost();
    auto document = host->createDocument ("Bench");
    auto& doc = *document;
    auto& track = doc.addRegionSequence ("Track", doc.addMusicalContext ("Timeline"));
    auto& take = doc.addAudioSource ("Take", makeAraTestTone (2, (int) (600 * sourceRate), sourceRate), sourceRate);
    doc.addPlaybackRegion (doc.addAudioModification (take, "Take edit"), track, AraPlacement::of (0.0, 600.0, 0.0), "Take");
    auto& insert = doc.addInstance (&track, ARA::kARAPlaybackRendererRole, "Insert");

    for (auto _ : state)
    {
        insert.prepare (rate, 512);
        // Only the prepare is timed. The release runs with the clock stopped, so that the next
        // pass starts from a released instance.
        state.PauseTiming();
        insert.release();
        state.ResumeTiming();
    }
    doc.close();
}
// The loading happens on another thread, so wall-clock time is used; this thread's processor time
// would miss that work.
BENCHMARK (prepareTenMinutesOfStereo)->Arg (48000)->Arg (44100)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    // Declared first, so JUCE stays initialised until the benchmarks have run and shut down.
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
