// What the clip card costs per frame and per timer tick over a plug-in's timeline of
// 1022 takes (the most the timeline model holds), at the editor's largest width.
//   frame_step: one animation step while a clip is processed and the whole card,
//               timeline included, painted into an image; "frame_pct" is its share of
//               one 60 Hz frame (16.7 ms).
//   timer_tick: the card's timer work (timeline upkeep, controls, limit warning);
//               "tick_pct" is its share of the 10 ms timer period.
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/processor/TakeRig.h"
#include "views/AudioVisualizerComponent.h"
#include "views/ClipTimelineComponent.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace qorm;

constexpr int clipCount = 1022;
constexpr int cardWidth = 1365, cardHeight = 240;

void setShareCounter (benchmark::State& state, const char* name, double periodSeconds)
{
    state.counters[name] = benchmark::Counter ((double) state.iterations() * periodSeconds / 100.0,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Session
{
    Session() : rig (juce::AudioProcessor::wrapperType_VST3)
    {
        for (int i = 0; i < clipCount; ++i)
            rig.record ((int64_t) i * 2 * test::TakeRig::blockLength, 1, 0.25f);
        card = std::make_unique<AudioVisualizerComponent> (*rig.processor);
        card->millisecondCounter = [this] { return now; };
        card->enableRoundedLayout();
        card->setBounds (0, 0, cardWidth, cardHeight);
        card->advanceAnimation();
        // The glow is half way into its fade for every step below.
        const_cast<CloudJobFlags&> (rig.processor->getCloudJobFlags()).running.store (true);
        card->advanceAnimation();
        now += 100.0;
    }

    ~Session() { const_cast<CloudJobFlags&> (rig.processor->getCloudJobFlags()).running.store (false); }

    test::TakeRig rig;
    double now = 1000.0;
    std::unique_ptr<AudioVisualizerComponent> card;
    juce::Image image { juce::Image::ARGB, cardWidth, cardHeight, true };
};

// Made on first use and dropped before JUCE shuts down.
std::unique_ptr<Session> current;

Session& session()
{
    if (current == nullptr)
        current = std::make_unique<Session>();
    return *current;
}

void frameStep (benchmark::State& state)
{
    auto& s = session();
    state.counters["clips"] = (double) s.rig.processor->getClipTimelineSnapshot().entries.size();
    for (auto _ : state)
    {
        s.card->advanceAnimation();
        juce::Graphics g (s.image);
        s.card->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (s.image.getPixelAt (cardWidth / 2, cardHeight / 2));
    }
    setShareCounter (state, "frame_pct", 1.0 / 60.0);
}
BENCHMARK (frameStep)->Unit (benchmark::kMillisecond);

void timerTick (benchmark::State& state)
{
    auto& s = session();
    for (auto _ : state)
    {
        s.card->updateAraTimeline();
        s.card->updateControls();
        s.card->updateLimitWarning();
    }
    setShareCounter (state, "tick_pct", 0.010);
}
BENCHMARK (timerTick)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    current.reset();
    benchmark::Shutdown();
    return 0;
}
