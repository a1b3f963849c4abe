// Reading a project's timeline back: loadState of a "capturedClips" tree whose clips
// each name 10 s of mono audio, timed per clip. Every clip restores a processor from its
// state, which reads the clip's file. "clip_audio_mib" is the audio the loaded timeline
// holds.
#include "core/AudioWriters.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "timeline/CapturedClipTimeline.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 44100.0;

std::unique_ptr<qorm::AudioPluginAudioProcessor> makePlugin()
{
    // The AudioProcessor constructor takes its wrapper type from this setting, so it has to be set
    // before the instance is built. It goes back to undefined right after, so that processors
    // built later do not count as VST3.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<qorm::AudioPluginAudioProcessor> (false);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    p->prepareToPlay (rate, 512);
    return p;
}

bool writeTake (const juce::File& file, double seconds)
{
    juce::AudioBuffer<float> take (1, (int) (seconds * rate));
    for (int i = 0; i < take.getNumSamples(); ++i)
        take.setSample (0, i, 0.4f * std::sin ((float) i * 0.031f));
    // A FileOutputStream on an existing file appends to it, so any old file goes first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    auto writer = qorm::makeAudioWriter (wav, stream, rate, 1, 16);
    return writer != nullptr && writer->writeFromAudioSampleBuffer (take, 0, take.getNumSamples());
}

// Clips that all read one take file: the cost of reading is the same as from files of their own.
juce::ValueTree savedClips (qorm::AudioPluginAudioProcessor& p, const juce::File& take, int count)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto state = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()));
    // Without this, each clip's state would carry a timeline of its own inside it.
    state.removeChild (state.getChildWithName ("capturedClips"), nullptr);
    state.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);

    juce::ValueTree tree ("capturedClips");
    tree.setProperty ("version", 2, nullptr);
    for (int i = 0; i < count; ++i)
    {
        const auto id = juce::Uuid().toString();
        // The state tree is reused from clip to clip, so this parses the workspace the previous
        // pass wrote and replaces only its clipId. Text that does not parse to an object gives way
        // to an empty one.
        auto workspace = juce::JSON::parse (state["workspace"].toString());
        if (! workspace.isObject())
            workspace = juce::var (new juce::DynamicObject());
        workspace.getDynamicObject()->setProperty ("clipId", id);
        state.setProperty ("workspace", juce::JSON::toString (workspace, true), nullptr);
        juce::MemoryBlock clipState;
        // Serialised inside the loop, so that each clip keeps its own clipId when the next pass
        // changes the shared tree.
        juce::AudioProcessor::copyXmlToBinary (*state.createXml(), clipState);

        juce::ValueTree child ("clip");
        child.setProperty ("id", id, nullptr);
        // Clips lie end to end: clip 3 starts at 30 s and ends at 40 s, where clip 4 starts.
        child.setProperty ("start", 10.0 * i, nullptr);
        child.setProperty ("duration", 10.0, nullptr);
        child.setProperty ("state", clipState.toBase64Encoding(), nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

void LoadSavedClips (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto clips = (int) state.range (0);
    const auto take = juce::File::createTempFile (".wav");
    if (! writeTake (take, 10.0))
    {
        state.SkipWithError ("could not write the take");
        return;
    }
    auto p = makePlugin();
    p->ensureCapturedClipTimeline();
    // The reference is good only while p lives, so the counters and the last loadState come before
    // p.reset().
    auto& timeline = *p->getCapturedClipTimeline();
    const auto tree = savedClips (*p, take, clips);

    for (auto _ : state)
        timeline.loadState (tree);

    double bytes = 0.0;
    // Counts what the last load left behind. A 10 s mono buffer at 44.1 kHz adds 441000 x 4 =
    // 1764000 bytes, about 1.68 MiB.
    for (const auto& clip : timeline.getClips())
        for (const auto* audio : { clip->original.get(), clip->processed.get() })
            if (audio != nullptr)
                bytes += (double) audio->getNumChannels() * audio->getNumSamples() * sizeof (float);
    state.counters["clips_loaded"] = (double) timeline.getClips().size();
    state.counters["clip_audio_mib"] = bytes / 1048576.0;
    // The inverted rate gives seconds per clip: two loads of 1024 clips in 4 s are 512 clips a
    // second, shown as about 1.95 ms.
    state.counters["per_clip"] = benchmark::Counter ((double) clips, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    timeline.loadState (juce::ValueTree());
    p.reset();
    take.deleteFile();
}
BENCHMARK (LoadSavedClips)->Arg (1024)->Unit (benchmark::kSecond)->Iterations (2)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
