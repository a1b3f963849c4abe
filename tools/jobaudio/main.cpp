// The job thread's audio steps from the command line, for comparing them with the
// reference tools on the same files:
//   jobaudio encode in.wav out.flac      44.1 kHz 16-bit WAV -> upload FLAC
//   jobaudio decode in.flac out.wav      result FLAC -> checked 16-bit WAV
//   jobaudio conform in.wav rate out.wav result resampled to rate and level-matched
//                                         to itself (the fit step's full cost)
#include "cloud/JobAudioBodies.h"
#include "core/AudioWriters.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
int fail (const char* what)
{
    std::cerr << "jobaudio: " << what << "\n";
    return 1;
}

bool readAudio (const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr || reader->lengthInSamples > std::numeric_limits<int>::max())
        return false;

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    return reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
}

bool writeWav16 (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    auto writer = qorm::makeAudioWriter (format, stream, rate, audio.getNumChannels(), 16);
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (args.size() == 3 && (args[0] == "encode" || args[0] == "decode"))
    {
        juce::MemoryBlock in, out;

        if (! cwd.getChildFile (args[1]).loadFileAsData (in))
            return fail ("cannot read the input");

        const auto ok = args[0] == "encode" ? qorm::encodeFlacUpload (in, out) : qorm::decodeFlacResultToWav (in, out);

        if (! ok)
            return fail ("conversion refused");

        return cwd.getChildFile (args[2]).replaceWithData (out.getData(), out.getSize()) ? 0 : fail ("cannot write");
    }

    if (args.size() == 4 && args[0] == "conform")
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;

        if (! readAudio (cwd.getChildFile (args[1]), audio, rate))
            return fail ("cannot read the input");

        const auto clipRate = args[2].getDoubleValue();
        const auto fitted = qorm::conformResultToClip (audio, rate, clipRate, audio, audio.getNumSamples(),
                                                       audio.getNumChannels(), false);

        if (fitted.getNumSamples() == 0)
            return fail ("cannot conform");

        return writeWav16 (cwd.getChildFile (args[3]), fitted, clipRate) ? 0 : fail ("cannot write");
    }

    std::cerr << "usage: jobaudio encode in.wav out.flac | decode in.flac out.wav | conform in.wav rate out.wav\n";
    return 2;
}
