// Heap bytes that one secondary processor instance holds: built empty, and holding a
// 3-minute stereo clip (unprocessed and processed, at 48 kHz). "beyond_audio" takes
// away the clip's own samples (2 buffers x 2 channels x 4 bytes a sample). Live heap
// bytes are glibc's own count (in-use plus mapped chunks) before and after building
// a group of instances.
#include "processor/AudioPluginAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int clipSamples = 180 * 48000;
constexpr int instances = 16;

double liveHeapBytes()
{
    const auto info = mallinfo2();
    return (double) info.uordblks + (double) info.hblkhd;
}

juce::AudioBuffer<float> clipAudio (float level)
{
    juce::AudioBuffer<float> audio (2, clipSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < clipSamples; ++i)
            audio.setSample (c, i, level * (float) ((i * 7 + c) % 101) / 101.0f);
    return audio;
}

void secondaryInstanceHeap (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const bool withClip = state.range (0) != 0;
    const auto unprocessed = withClip ? clipAudio (0.5f) : juce::AudioBuffer<float>();
    const auto processed = withClip ? clipAudio (0.25f) : juce::AudioBuffer<float>();

    double perInstance = 0.0;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<qorm::AudioPluginAudioProcessor>> made;
        const auto before = liveHeapBytes();
        for (int i = 0; i < instances; ++i)
        {
            auto p = std::make_unique<qorm::AudioPluginAudioProcessor> (true);
            p->setTimelineClip (true);
            p->prepareToPlay (rate, 512);
            if (withClip)
            {
                p->setCapturedAudio (unprocessed);
                p->setProcessedAudio (processed);
            }
            made.push_back (std::move (p));
        }
        perInstance = (liveHeapBytes() - before) / instances;
        benchmark::DoNotOptimize (made.data());
    }
    const double audioBytes = withClip ? 2.0 * 2.0 * clipSamples * 4.0 : 0.0;
    state.counters["bytes_per_instance"] = perInstance;
    state.counters["beyond_audio"] = perInstance - audioBytes;
}
BENCHMARK (secondaryInstanceHeap)->Arg (0)->Arg (1)->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
