// Renders a clip with a processed result the way an ARA host plays it: a test host
// document on the plug-in's own code, one region of the source, the result set on it
// as a clip synchroniser would, and the playback renderer bounced offline.
//   qorm-ara-render --source SOURCE.wav --result PROCESSED.wav --blend B [--rate R] [--block N] OUT.wav
// The region plays the whole source from the timeline's start; the result begins with
// it, at the result file's own rate, and is mixed in by B (0 to 1). OUT is a 32-bit
// float stereo WAV at R Hz (the source's rate unless given), the region's length.
#include "platform/Resampler.h"
#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/SanitizerDefaults.h"
#include "tests/support/plugin/AraScriptedSessions.h"
#include "tools/common/ToolAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <limits>

namespace
{
constexpr const char* usage = "usage: qorm-ara-render --source SOURCE.wav --result PROCESSED.wav --blend B [--rate R] [--block N] OUT.wav";

int fail (const juce::String& sentence)
{
    std::cerr << "qorm-ara-render: " << sentence << "\n";
    return 1;
}

struct Options
{
    juce::String source, result, output;
    double blend = -1.0, rate = 0.0;
    int block = 512;
};

// An empty sentence when the arguments are usable.
juce::String parse (const juce::StringArray& args, Options& options)
{
    juce::StringArray files;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--source" && hasValue)
            options.source = args[++i];
        else if (arg == "--result" && hasValue)
            options.result = args[++i];
        else if (arg == "--blend" && hasValue)
        {
            const auto value = args[++i];
            if (! qorm::tools::isPlainDecimal (value) || value.getDoubleValue() > 1.0)
                return "The blend must be a number from 0 to 1.";
            options.blend = value.getDoubleValue();
        }
        else if (arg == "--rate" && hasValue)
        {
            const auto value = args[++i];
            if (! qorm::tools::isPlainDecimal (value) || value.getDoubleValue() < 8000.0 || value.getDoubleValue() > 384000.0)
                return "The rate must be a number of Hz from 8000 to 384000.";
            options.rate = value.getDoubleValue();
        }
        else if (arg == "--block" && hasValue)
        {
            const auto value = args[++i];
            if (! value.containsOnly ("0123456789") || value.isEmpty() || value.length() > 5 || value.getIntValue() < 1
                || value.getIntValue() > 16384)
                return "The block must be a whole number of samples from 1 to 16384.";
            options.block = value.getIntValue();
        }
        else if (arg.startsWith ("--"))
            return juce::String (usage);
        else
            files.add (arg);
    }
    if (options.source.isEmpty() || options.result.isEmpty() || options.blend < 0.0 || files.size() != 1)
        return juce::String (usage);
    options.output = files[0];
    return {};
}

// The bounce itself; a sentence on failure.
juce::String render (const Options& options, const juce::AudioBuffer<float>& source, double sourceRate,
                     const juce::AudioBuffer<float>& processed, double resultRate, juce::AudioBuffer<float>& out, double& outRate)
{
    using namespace qorm;
    using namespace qorm::test;

    auto host = makeInProcessQormHost();
    auto document = host->createDocument ("Render");
    if (document == nullptr)
        return "The plug-in made no ARA document controller.";
    auto& doc = *document;
    auto& track = doc.addRegionSequence ("Track", doc.addMusicalContext ("Timeline"));
    auto& take = doc.addAudioSource ("Source", source, sourceRate);
    auto& edit = doc.addAudioModification (take, "Source edit");
    const auto duration = source.getNumSamples() / sourceRate;
    doc.addPlaybackRegion (edit, track, AraPlacement::of (0.0, duration, 0.0), "Clip");
    auto& insert = doc.addInstance (&track, ARA::kARAPlaybackRendererRole, "Insert");

    auto* region = plugInRegionNamed (doc, "Clip");
    auto clip = std::make_shared<AraArchivedClip>();
    clip->clipId = juce::Uuid().toString();
    clip->rate = resultRate;
    clip->unprocessed = resampleAudioBuffer (source, sourceRate, resultRate);
    clip->processed = processed;
    clip->sourceRate = sourceRate;
    clip->sourceSamples = source.getNumSamples();
    clip->sourceChannels = source.getNumChannels();
    clip->regionStart = region->getStartInAudioModificationTime();
    clip->regionDuration = region->getDurationInPlaybackTime();
    clip->blend.store ((float) options.blend);
    auto& controller = *controllerOf (doc);
    controller.setClipRecord (region, clip);
    controller.setRenderedResult (region, clip);

    outRate = options.rate > 0.0 ? options.rate : sourceRate;
    insert.prepare (outRate, options.block, false);
    out = insert.render ({ 0 }, (int) std::ceil (duration * outRate), options.block);
    doc.close();

    const auto violations = host->getLog().violations();
    return violations.isEmpty() ? juce::String() : "The host saw the plug-in break the ARA contract: " + violations.joinIntoString ("; ");
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray args (argv + 1, argc - 1);
    Options options;
    if (const auto problem = parse (args, options); problem.isNotEmpty())
        return fail (problem);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::AudioBuffer<float> source, processed, out;
    double sourceRate = 0.0, resultRate = 0.0, outRate = 0.0;
    if (const auto problem = qorm::tools::readAudioFile (cwd.getChildFile (options.source), "source", source, sourceRate); problem.isNotEmpty())
        return fail (problem);
    if (const auto problem = qorm::tools::readAudioFile (cwd.getChildFile (options.result), "result", processed, resultRate); problem.isNotEmpty())
        return fail (problem);
    if (const auto problem = render (options, source, sourceRate, processed, resultRate, out, outRate); problem.isNotEmpty())
        return fail (problem);
    if (const auto problem = qorm::tools::writeWavFile (cwd.getChildFile (options.output), out, outRate, 32); problem.isNotEmpty())
        return fail (problem);
    return 0;
}
