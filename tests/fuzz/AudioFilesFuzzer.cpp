// An audio file that a project, a session or the user names (a clip's recording or
// result, a backing track, an import): the program's decoder with every format it
// reads, picked as the program picks it, by the file's extension (here the one its
// first bytes call for). Decoded as a clip file (stereo, peaks tamed, the clip limit)
// or, for an input of odd length, as an import (mono, the default limit).
//
// A PCM file can hold no more frames than its bytes: a decoder that takes memory for
// more, on a header's word, is a finding even when it does not crash.
#include "tests/fuzz/FuzzSupport.h"

#include "core/AudioFormats.h"
#include "timeline/AudioFileImport.h"

#include <cstring>

namespace
{
using namespace qorm;

constexpr double deviceRate = 48000.0;
constexpr juce::int64 clipFileBytes = 536870912;   // as the processor decodes clip files

juce::StringArray extensionsFor (const uint8_t* data, size_t size)
{
    const auto startsWith = [data, size] (const char* magic)
    { return size >= std::strlen (magic) && std::memcmp (data, magic, std::strlen (magic)) == 0; };
    if (startsWith ("RIFF") || startsWith ("RF64"))
        return { ".wav" };
    if (startsWith ("FORM"))
        return { ".aiff" };
    if (startsWith ("fLaC"))
        return { ".flac" };
    if (startsWith ("OggS"))
        return { ".ogg", ".opus" };
    return { ".mp3" };
}

// The frames a PCM file's bytes can hold at its rate, or -1 for a file that is not PCM.
struct PcmCapacity
{
    juce::int64 frames = -1;
    double rate = 0.0;
};

PcmCapacity capacityOf (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    if (format == nullptr || ! (file.hasFileExtension ("wav") || file.hasFileExtension ("aiff")))
        return {};
    const std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->numChannels < 1 || reader->bitsPerSample < 1 || reader->sampleRate <= 0.0)
        return {};
    return { file.getSize() / ((juce::int64) reader->numChannels * ((reader->bitsPerSample + 7) / 8)), reader->sampleRate };
}

void decode (juce::AudioFormatManager& formats, const juce::File& file, bool asClipFile)
{
    juce::AudioBuffer<float> audio;
    double seconds = 0.0;
    const auto error = importAudioFile (formats, file, deviceRate, audio, seconds, asClipFile ? -1.0 : 600.0, asClipFile,
                                        asClipFile, [] { return true; }, asClipFile ? clipFileBytes : 0);
    if (error.isNotEmpty())
        return;

    // The decoded audio counted in the file's own frames (it was resampled to the device rate).
    const auto capacity = capacityOf (formats, file);
    const auto frames = (double) audio.getNumSamples() * capacity.rate / deviceRate;
    if (capacity.frames >= 0 && frames > (double) capacity.frames + 1.0)
        fuzz::fail ("a file of " + juce::String (file.getSize()) + " bytes decoded as " + juce::String (frames, 0)
                    + " frames");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
        registerAudioFormats (formats);

    const auto& scratch = fuzz::freshScratchFolder();
    for (const auto& extension : extensionsFor (data, size))
    {
        const auto file = scratch.getChildFile ("take" + extension);
        if (! file.replaceWithData (data, size))
            fuzz::fail ("the scratch folder took no file");
        decode (formats, file, size % 2 == 0);
    }
    return 0;
}
