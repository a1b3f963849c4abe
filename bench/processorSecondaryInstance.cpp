// Heap bytes that one secondary processor instance holds: built empty, and with a
// 3-minute stereo clip (unprocessed and processed WAV files at 48 kHz) restored from
// a saved state, as the clip timeline restores its clips; and the same for a clip
// processor that the main instance makes. "beyond_audio" takes away
// the clip's own samples (2 buffers x 2 channels x 4 bytes a sample). Live heap bytes
// are glibc's own count (in-use plus mapped chunks) before and after building a group
// of instances.
#include "processor/AudioPluginAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <functional>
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

juce::File writeClip (const juce::String& name, float level)
{
    juce::AudioBuffer<float> audio (2, clipSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < clipSamples; ++i)
            audio.setSample (c, i, level * (float) ((i * 7 + c) % 101) / 101.0f);
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    auto writer = wav.createWriterFor (stream, juce::AudioFormatWriterOptions {}.withSampleRate (rate).withNumChannels (2).withBitsPerSample (32)
                                                   .withSampleFormat (juce::AudioFormatWriterOptions::SampleFormat::floatingPoint));
    writer->writeFromAudioSampleBuffer (audio, 0, clipSamples);
    return file;
}

// The state block of a clip whose take and result are those files.
juce::MemoryBlock clipState (const juce::File& take, const juce::File& result)
{
    qorm::AudioPluginAudioProcessor maker (true);
    maker.setClipTransfer (true);
    juce::MemoryBlock block;
    maker.getStateInformation (block);
    auto tree = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()));
    tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
    tree.setProperty ("processedRecordingFilePath", result.getFullPathName(), nullptr);
    tree.setProperty ("clipPositionSampleRate", rate, nullptr);
    block.reset();
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return block;
}

using MakeInstance = std::function<std::unique_ptr<qorm::AudioPluginAudioProcessor> (const juce::MemoryBlock& saved, bool withClip)>;

// Builds a group of instances, with the clip when the argument asks for it, and
// reports the heap bytes of one.
void measureInstances (benchmark::State& state, const MakeInstance& make)
{
    const bool withClip = state.range (0) != 0;
    const auto take = withClip ? writeClip ("qorm-bench-take.wav", 0.5f) : juce::File();
    const auto result = withClip ? writeClip ("qorm-bench-result.wav", 0.25f) : juce::File();
    result.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (1));
    const auto saved = clipState (take, result);

    double perInstance = 0.0;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<qorm::AudioPluginAudioProcessor>> made;
        const auto before = liveHeapBytes();
        for (int i = 0; i < instances; ++i)
        {
            auto p = make (saved, withClip);
            if (p == nullptr || (withClip && (p->getRecordedLength() != clipSamples || ! p->hasProcessedAudioLoaded())))
                state.SkipWithError ("the clip did not restore");
            made.push_back (std::move (p));
        }
        perInstance = (liveHeapBytes() - before) / instances;
        benchmark::DoNotOptimize (made.data());
    }
    const double audioBytes = withClip ? 2.0 * 2.0 * clipSamples * 4.0 : 0.0;
    state.counters["bytes_per_instance"] = perInstance;
    state.counters["beyond_audio"] = perInstance - audioBytes;
    take.deleteFile();
    result.deleteFile();
}

void secondaryInstanceHeap (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    measureInstances (state, [] (const juce::MemoryBlock& saved, bool withClip)
    {
        auto p = std::make_unique<qorm::AudioPluginAudioProcessor> (true);
        p->setTimelineClip (true);
        p->prepareToPlay (rate, 512);
        if (withClip)
        {
            p->setClipTransfer (true);
            p->setStateInformation (saved.getData(), (int) saved.getSize());
        }
        return p;
    });
}
BENCHMARK (secondaryInstanceHeap)->Arg (0)->Arg (1)->Iterations (3)->Unit (benchmark::kMillisecond);

// A clip's own processor as the timeline gets it for a running job: made by getQORM's
// instance from the clip's state, acting with that instance's account context.
void clipProcessorHeap (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    qorm::AudioPluginAudioProcessor main;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    main.prepareToPlay (rate, 512);
    main.setAccessToken ("bench-token");
    main.setAccountSession ("bench-token", "bench");
    auto& maker = static_cast<qorm::TimelineProcessor&> (main);

    measureInstances (state, [&maker] (const juce::MemoryBlock& saved, bool)
    {
        auto clip = maker.makeClipProcessor (saved);
        return std::unique_ptr<qorm::AudioPluginAudioProcessor> (dynamic_cast<qorm::AudioPluginAudioProcessor*> (clip.release()));
    });
}
BENCHMARK (clipProcessorHeap)->Arg (0)->Arg (1)->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
