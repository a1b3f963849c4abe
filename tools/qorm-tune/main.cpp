// Source tuning of a file from the command line, for trying settings by ear and for
// timing the render against other tools on the same file:
//   qorm-tune --key K --scale maj|min|chromatic --strength S IN.wav OUT.wav
// K is the key's pitch class (0 = C .. 11 = B), S the strength from 0 to 1. The tuned
// audio is written as a WAV file at the input's rate, one channel unless S is 0.
#include "core/AudioFormats.h"
#include "core/AudioWriters.h"
#include "timeline/SourceTuning.h"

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

bool isDecimal (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789.") && text.indexOfChar ('.') == text.lastIndexOfChar ('.')
           && text != ".";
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
            if (! isDecimal (value) || value.getDoubleValue() > 1.0)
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

juce::String readAudio (const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
{
    if (! file.existsAsFile())
        return "Could not find the input file " + file.getFullPathName() + ".";

    juce::AudioFormatManager formats;
    qorm::registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return "Could not read the input file as audio.";
    if (reader->lengthInSamples <= 0 || reader->lengthInSamples > std::numeric_limits<int>::max()
        || reader->numChannels < 1 || reader->numChannels > 2)
        return "The input must hold one or two channels of audio.";

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return "Could not read the input file's audio.";
    return {};
}

juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    // Through a temporary file, so a failed write never leaves half a file behind.
    juce::TemporaryFile temporary (file);
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::OutputStream> stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            return "Could not write the output file.";
        auto writer = qorm::makeAudioWriter (format, stream, rate, audio.getNumChannels(), 24);
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return "Could not write the output file.";
    }
    return temporary.overwriteTargetFileWithTemporary() ? juce::String() : "Could not write the output file.";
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
    if (const auto problem = readAudio (cwd.getChildFile (options.input), audio, rate); problem.isNotEmpty())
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

    if (const auto problem = writeWav (cwd.getChildFile (options.output), *tuned, rate); problem.isNotEmpty())
        return fail (problem);
    return 0;
}
