// Heap bytes that one ARA clip processor holds: 64 made by the owner's clip
// synchroniser for a bound 3-minute stereo clip at 48 kHz, on the ARA test host with the
// plug-in's own code. "beyond_audio" takes away the clip's unprocessed samples that it
// copies from the owner (2 channels x 4 bytes a sample). They are made eight at a time
// (eight hold half a gigabyte of audio) and dropped before the next eight. Live heap
// bytes are glibc's own count (in-use plus mapped chunks).
#include "ara/plugin/AraClipSynchronizer.h"
#include "ara/plugin/YourDocumentController.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/TempHome.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace
{
using namespace qorm;
using namespace qorm::test;

constexpr double rate = 48000.0;
constexpr int clipSeconds = 180;
constexpr int rounds = 8, perRound = 8;

double liveHeapBytes()
{
    const auto info = mallinfo2();
    return (double) info.uordblks + (double) info.hblkhd;
}

void araClipProcessorHeap (benchmark::State& state)
{
    const TempHome home;
    auto host = makeInProcessQormHost();
    auto document = host->createDocument ("Bench");
    auto& doc = *document;
    auto& timeline = doc.addMusicalContext ("Timeline");
    auto& track = doc.addRegionSequence ("Vocals", timeline);
    auto& take = doc.addAudioSource ("Take", makeAraTestTone (2, clipSeconds * (int) rate, rate), rate);
    auto& edit = doc.addAudioModification (take, "Take edit");
    auto& verse = doc.addPlaybackRegion (edit, track, AraPlacement::of (0.0, clipSeconds, 0.0), "Verse");
    auto& insert = doc.addInstance (&track, ARA::kARAPlaybackRendererRole | ARA::kARAEditorViewRole, "Insert");
    insert.prepare (rate, 512);
    auto& owner = processorOf (insert);
    auto& controller = *controllerOf<YourDocumentController> (doc);
    auto& sync = *owner.getClipSynchronizer();
    sync.stopTimer();
    // Three minutes is over the default recording limit.
    owner.setProcessingLimits (juce::JSON::parse (R"({"schema_version": 2, "max_recording_seconds": 600})"));
    doc.select ({ &verse }, {});
    sync.becomeActive();
    auto* region = plugInRegionNamed (doc, "Verse");
    if (sync.getBoundRegion() != region || owner.getRecordedLength() != clipSeconds * (int) rate)
    {
        state.SkipWithError ("the owner did not bind the clip");
        return;
    }

    double perProcessor = 0.0;
    for (auto _ : state)
    {
        double total = 0.0;
        for (int round = 0; round < rounds; ++round)
        {
            std::vector<std::unique_ptr<AudioPluginAudioProcessor>> made;
            const auto before = liveHeapBytes();
            for (int i = 0; i < perRound; ++i)
            {
                if (sync.createClipProcessor (false) == nullptr)
                {
                    state.SkipWithError ("no clip processor");
                    return;
                }
                // Moved aside, so that the clip takes another one.
                made.push_back (std::move (controller.clipProcessors.at (region)));
                controller.clipProcessors.erase (region);
                controller.clipRegistry.erase (region);
            }
            total += liveHeapBytes() - before;
            benchmark::DoNotOptimize (made.data());
        }
        perProcessor = total / (rounds * perRound);
    }
    state.counters["bytes_per_clip_processor"] = perProcessor;
    state.counters["beyond_audio"] = perProcessor - 2.0 * clipSeconds * rate * 4.0;
    doc.close();
}
BENCHMARK (araClipProcessorHeap)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
