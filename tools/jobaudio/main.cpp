// The job thread's audio steps from the command line, for comparing them with the
// reference tools on the same files:
//   jobaudio encode in.wav out.flac      44.1 kHz 16-bit WAV -> upload FLAC
//   jobaudio decode in.flac out.wav      result FLAC -> checked 16-bit WAV
//   jobaudio conform in.wav rate out.wav result resampled to rate and level-matched
//                                         to itself (the fit step's full cost)
#include "cloud/JobAudioBodies.h"
#include "core/AudioWriters.h"
#include "platform/LargePages.h"
#include "platform/Resampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

namespace
{
int fail (const char* what)
{
    std::cerr << "jobaudio: " << what << "\n";
    return 1;
}

// The file's input and output are converted in two parts side by side.
constexpr int parts = 2;

int partStart (int length, int part)
{
    return (int) ((juce::int64) length * part / parts);
}

// The file is mapped rather than read, and each part is converted by a reader of
// its own: the tool then spends its time in the job's steps, not in filling the
// input.
bool readAudio (const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
{
    juce::MemoryMappedFile mapped (file, juce::MemoryMappedFile::readOnly);

    if (mapped.getData() == nullptr)
        return false;

    const auto open = [&]
    {
        juce::WavAudioFormat format;
        return std::unique_ptr<juce::AudioFormatReader> (
            format.createReaderFor (new juce::MemoryInputStream (mapped.getData(), mapped.getSize(), false), true));
    };

    auto reader = open();

    if (reader == nullptr || reader->lengthInSamples > std::numeric_limits<int>::max())
        return false;

    const auto channels = (int) reader->numChannels;
    const auto length = (int) reader->lengthInSamples;
    audio.setSize (channels, length);
    rate = reader->sampleRate;

    auto* const* samples = audio.getArrayOfWritePointers();
    for (int c = 0; c < channels; ++c)
        qorm::adviseLargePages (samples[c], (size_t) length * sizeof (float));

    bool ok[parts] {};

    qorm::runSideBySide (parts, [&] (int part)
    {
        const auto start = partStart (length, part), end = partStart (length, part + 1);
        auto own = part == 0 ? std::move (reader) : open();
        // A view of its own, so that the parts never share the buffer's clear flag.
        juce::AudioBuffer<float> view (samples, channels, start, end - start);
        ok[part] = own != nullptr && own->read (&view, 0, end - start, start, true, true);
    });

    return std::all_of (std::begin (ok), std::end (ok), [] (bool b) { return b; });
}

// The samples as the writer's fixed-point form, exactly as its own float path makes
// them, but converted in place, the parts side by side; the writer then only packs
// and writes them.
bool writeWav16 (const juce::File& file, juce::AudioBuffer<float>& audio, double rate)
{
    const auto channels = audio.getNumChannels();
    const auto length = audio.getNumSamples();
    auto* const* samples = audio.getArrayOfWritePointers();

    qorm::runSideBySide (parts, [&] (int part)
    {
        const auto start = partStart (length, part), end = partStart (length, part + 1);

        for (int c = 0; c < channels; ++c)
        {
            auto* data = samples[c];

            for (int i = start; i < end; ++i)
            {
                const double sample = data[i];
                const auto fixed = sample <= -1.0 ? std::numeric_limits<int>::min()
                                 : sample >= 1.0  ? std::numeric_limits<int>::max()
                                                  : juce::roundToInt (std::numeric_limits<int>::max() * sample);
                std::memcpy (data + i, &fixed, sizeof (fixed));
            }
        }
    });

    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    auto writer = qorm::makeAudioWriter (format, stream, rate, channels, 16);

    if (writer == nullptr)
        return false;

    // In pieces, so that the writer's packing block stays small.
    constexpr int piece = 65536;
    std::vector<const int*> pieces ((size_t) channels + 1, nullptr);

    for (int start = 0; start < length; start += piece)
    {
        for (int c = 0; c < channels; ++c)
            pieces[(size_t) c] = reinterpret_cast<const int*> (samples[c]) + start;

        if (! writer->write (pieces.data(), std::min (piece, length - start)))
            return false;
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (args.size() == 3 && args[0] == "decode")
    {
        // Mapped, as a result body is already in memory when the job decodes it.
        juce::MemoryMappedFile in (cwd.getChildFile (args[1]), juce::MemoryMappedFile::readOnly);
        juce::MemoryBlock out;

        if (in.getData() == nullptr)
            return fail ("cannot read the input");

        if (! qorm::decodeFlacResultToWav (in.getData(), in.getSize(), out))
            return fail ("conversion refused");

        return cwd.getChildFile (args[2]).replaceWithData (out.getData(), out.getSize()) ? 0 : fail ("cannot write");
    }

    if (args.size() == 3 && args[0] == "encode")
    {
        juce::MemoryBlock in, out;

        if (! cwd.getChildFile (args[1]).loadFileAsData (in))
            return fail ("cannot read the input");

        if (! qorm::encodeFlacUpload (in, out))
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
        auto fitted = qorm::conformResultToClip (audio, rate, clipRate, audio, audio.getNumSamples(),
                                                 audio.getNumChannels(), false);

        if (fitted.getNumSamples() == 0)
            return fail ("cannot conform");

        return writeWav16 (cwd.getChildFile (args[3]), fitted, clipRate) ? 0 : fail ("cannot write");
    }

    std::cerr << "usage: jobaudio encode in.wav out.flac | decode in.flac out.wav | conform in.wav rate out.wav\n";
    return 2;
}
