// One timer tick of the clip synchroniser on the message thread, with 8 bound
// instances (one per track) over 100 regions, on the ARA test host with the plug-in's
// own code. Each instance is bound to its clip; a tick finds the clip unchanged, builds
// and compares the clip status and hands nothing new to the renderers. The time is per
// tick of one instance.
#include "ara/plugin/AraClipSynchronizer.h"
#include "ara/plugin/YourDocumentController.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/TempHome.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace qorm;
using namespace qorm::test;

constexpr double rate = 48000.0;
constexpr int tracks = 8;
constexpr int regions = 100;

void clipSynchronizerTickEightInstancesOverHundredRegions (benchmark::State& state)
{
    const TempHome home;
    auto host = makeInProcessQormHost();
    auto document = host->createDocument ("Bench");
    auto& doc = *document;
    auto& timeline = doc.addMusicalContext ("Timeline");
    auto& take = doc.addAudioSource ("Take", makeAraTestTone (2, (int) (60 * rate), rate), rate);
    auto& edit = doc.addAudioModification (take, "Take edit");
    std::vector<AraHostDocument::RegionSequence*> sequences;
    for (int t = 0; t < tracks; ++t)
        sequences.push_back (&doc.addRegionSequence ("Track " + juce::String (t), timeline));
    for (int i = 0; i < regions; ++i)
        doc.addPlaybackRegion (edit, *sequences[(size_t) (i % tracks)], AraPlacement::of (0.5 * i, 2.0, 2.0 * i),
                               "Region " + juce::String (i));

    double now = juce::Time::getMillisecondCounterHiRes();
    std::vector<AraClipSynchronizer*> synchronizers;
    auto& controller = *controllerOf<YourDocumentController> (doc);
    for (int t = 0; t < tracks; ++t)
    {
        auto& insert = doc.addInstance (sequences[(size_t) t], ARA::kARAPlaybackRendererRole | ARA::kARAEditorViewRole,
                                        "Insert " + juce::String (t));
        insert.prepare (rate, 512);
        auto& sync = *processorOf (insert).getClipSynchronizer();
        sync.stopTimer();
        sync.setClock ([&now] { return now; });
        juce::String error;
        if (! sync.selectClip (controller.regionNumber (plugInRegionNamed (doc, "Region " + juce::String (t))), error))
            state.SkipWithError (error.toRawUTF8());
        synchronizers.push_back (&sync);
    }
    for (int round = 0; round < 4; ++round)
    {
        now += 200.0;
        for (auto* sync : synchronizers)
            sync->timerCallback();
    }
    for (auto* sync : synchronizers)
        if (sync->getBoundRegion() == nullptr)
            state.SkipWithError ("an instance did not bind its clip");

    size_t next = 0;
    for (auto _ : state)
    {
        now += 100.0;
        synchronizers[next]->timerCallback();
        next = (next + 1) % synchronizers.size();
    }
    doc.close();
}
BENCHMARK (clipSynchronizerTickEightInstancesOverHundredRegions)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
