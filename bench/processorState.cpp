// getStateInformation and setStateInformation of a plug-in instance whose workspace
// holds 100 jobs and 100 local results, with a portrait close to the saved limit
// (hosts call both often, on the message thread). "block_kib" is the block's size,
// "portrait_kib" the portrait's share of it.
#include "processor/AudioPluginAudioProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
// The largest portrait the cache keeps: a picture at the cache's 128 x 128 that does
// not compress (noise), the PNG as a data URL.
juce::String portraitJson()
{
    // A fixed seed draws the same picture on each run, which keeps the portrait's size comparable
    // between runs.
    juce::Random random (11);
    juce::Image picture (juce::Image::ARGB, 128, 128, false);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt()).withAlpha ((juce::uint8) 255));
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (picture, png);
    auto portrait = new juce::DynamicObject();
    portrait->setProperty ("name", "Ada");
    portrait->setProperty ("image", "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize()));
    return juce::JSON::toString (juce::var (portrait), true);
}

juce::String workspaceJson()
{
    juce::Array<juce::var> jobs, results;
    for (int i = 0; i < 100; ++i)
    {
        // One id joins the pair: it is the job's "id" and the result's "jobId", while the result's
        // own "id" names the clip.
        const auto id = juce::Uuid().toDashedString();
        auto job = new juce::DynamicObject();
        job->setProperty ("id", id);
        job->setProperty ("clipId", "clip-1");
        job->setProperty ("state", "succeeded");
        job->setProperty ("preview", false);
        auto settings = new juce::DynamicObject();
        settings->setProperty ("voice", "Ada");
        settings->setProperty ("transpose", i % 12);
        settings->setProperty ("timing", 10.0);
        job->setProperty ("settings", juce::var (settings));
        jobs.add (juce::var (job));

        auto result = new juce::DynamicObject();
        result->setProperty ("jobId", id);
        result->setProperty ("id", "clip-1");
        result->setProperty ("resultPath", "/home/user/Documents/Qorm/Processed/Qorm_2024_05_17_14_03_" + juce::String (i) + "_Ada.wav");
        results.add (juce::var (result));
    }
    auto workspace = new juce::DynamicObject();
    workspace->setProperty ("clipId", "clip-1");
    workspace->setProperty ("jobs", jobs);
    workspace->setProperty ("localResults", results);
    return juce::JSON::toString (juce::var (workspace), true);
}

// Fills the processor by editing its own saved state and loading that back, then saves once more.
// The block returned is therefore what the processor writes after the restore, not the edited
// input, so it can be compared with later saves and shows what the processor kept.
juce::MemoryBlock busyState (qorm::AudioPluginAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto tree = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()));
    tree.setProperty ("voice", "Ada", nullptr);
    tree.setProperty ("workspace", workspaceJson(), nullptr);
    tree.setProperty ("resultPortrait", portraitJson(), nullptr);
    block.reset();
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    p.setStateInformation (block.getData(), (int) block.getSize());
    block.reset();
    p.getStateInformation (block);
    return block;
}

void GetStateInformation (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    qorm::AudioPluginAudioProcessor p (false);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    const auto reference = busyState (p);
    // Declared outside the loop, so the block from the last pass is still there to compare with
    // the reference.
    juce::MemoryBlock block;
    for (auto _ : state)
    {
        p.getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }
    state.counters["block_kib"] = (double) reference.getSize() / 1024.0;
    // 1 means that the last save matched the reference byte for byte, 0 that repeated saves of an
    // unchanged processor differ.
    state.counters["same_block"] = block == reference ? 1.0 : 0.0;
}
BENCHMARK (GetStateInformation)->Unit (benchmark::kMillisecond);

void SetStateInformation (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    qorm::AudioPluginAudioProcessor p (false);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    const auto block = busyState (p);
    // busyState has already loaded this content into p, so each pass measures a restore over a
    // filled processor, not the first restore of an empty one.
    for (auto _ : state)
        p.setStateInformation (block.getData(), (int) block.getSize());
    state.counters["block_kib"] = (double) block.getSize() / 1024.0;
    const auto tree = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()));
    // Read from the block that busyState returned, so it measures the portrait that survived the
    // restore; a missing property reads as an empty string and gives 0. The length is in
    // characters, which equals bytes for this ASCII text: 65536 characters give 64.
    state.counters["portrait_kib"] = tree["resultPortrait"].toString().length() / 1024.0;
}
BENCHMARK (SetStateInformation)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
