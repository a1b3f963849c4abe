// Source tuning of a file from the command line, for trying settings by ear and for
// timing the render against other tools on the same file:
//   qorm-tune --key K --scale maj|min|chromatic --strength S IN.wav OUT.wav
// K is the key's pitch class (0 = C .. 11 = B), S the strength from 0 to 1. The tuned
// audio is written as a WAV file at the input's rate, one channel unless S is 0.
#include "timeline/SourceTuning.h"
#include "tools/common/ToolAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <unistd.h>

namespace
{
constexpr const char* usage = "usage: qorm-tune --key K --scale maj|min|chromatic --strength S IN.wav OUT.wav";

int fail (const juce::String& sentence)
{
    std::cerr << "qorm-tune: " << sentence << "\n";
    return 1;
}

struct Options
{
    int key = -1;
    juce::String scale;
    double strength = -1.0;
    juce::String input, output;
};

bool isWholeNumber (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}

// An empty sentence when the arguments are usable.
juce::String parse (const juce::StringArray& args, Options& options)
{
    juce::StringArray files;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--key" && hasValue)
        {
            const auto value = args[++i];
            if (! isWholeNumber (value) || value.getIntValue() > 11 || value.length() > 2)
                return "The key must be a whole number from 0 (C) to 11 (B).";
            options.key = value.getIntValue();
        }
        else if (arg == "--scale" && hasValue)
        {
            options.scale = args[++i];
            if (options.scale != "maj" && options.scale != "min" && options.scale != "chromatic")
                return "The scale must be maj, min or chromatic.";
        }
        else if (arg == "--strength" && hasValue)
        {
            const auto value = args[++i];
            if (! qorm::tools::isPlainDecimal (value) || value.getDoubleValue() > 1.0)
                return "The strength must be a number from 0 to 1.";
            options.strength = value.getDoubleValue();
        }
        else if (arg.startsWith ("--"))
        {
            return juce::String (usage);
        }
        else
        {
            files.add (arg);
        }
    }

    if (options.key < 0 || options.scale.isEmpty() || options.strength < 0.0 || files.size() != 2)
        return juce::String (usage);
    options.input = files[0];
    options.output = files[1];
    return {};
}

} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);
    Options options;
    if (const auto problem = parse (args, options); problem.isNotEmpty())
        return fail (problem);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    if (const auto problem = qorm::tools::readAudioFile (cwd.getChildFile (options.input), "input", audio, rate); problem.isNotEmpty())
        return fail (problem);

    // Progress only for a person watching; timed and scripted runs stay quiet.
    const bool showProgress = isatty (STDERR_FILENO) != 0;
    int shown = -1;
    const auto progress = [&] (float p)
    {
        const auto percent = (int) (p * 100.0f);
        if (percent / 10 != shown / 10)
        {
            shown = percent;
            std::cerr << "\rtuning " << percent << "%" << std::flush;
        }
    };

    std::shared_ptr<const juce::AudioBuffer<float>> tuned;
    try
    {
        tuned = qorm::SourceTuning::render (audio, rate, { (float) options.strength, options.key, options.scale },
                                            [] { return true; }, {}, showProgress ? std::function<void (float)> (progress) : nullptr);
    }
    catch (const std::bad_alloc&)
    {
        tuned.reset();
    }
    if (showProgress)
        std::cerr << "\n";

    if (tuned == nullptr)
        return fail ("Could not tune this file: it must be 8000 to 384000 Hz, at most 128 MiB of samples, "
                     "and hold no invalid samples.");

    if (const auto problem = qorm::tools::writeWavFile (cwd.getChildFile (options.output), *tuned, rate, 24); problem.isNotEmpty())
        return fail (problem);
    return 0;
}
