#pragma once

#include "core/AudioFormats.h"
#include "core/AudioWriters.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <memory>

// Audio files for the command-line drivers, each failure a sentence for the user.
namespace qorm::tools
{
// One or two channels of audio from any format the program reads; `what` names the
// file in the sentences ("input", "source"). Empty when it worked.
inline juce::String readAudioFile (const juce::File& file, const juce::String& what, juce::AudioBuffer<float>& audio, double& rate)
{
    if (! file.existsAsFile())
        return "Could not find the " + what + " file " + file.getFullPathName() + ".";

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return "Could not read the " + what + " file as audio.";
    if (reader->lengthInSamples <= 0 || reader->lengthInSamples > std::numeric_limits<int>::max()
        || reader->numChannels < 1 || reader->numChannels > 2)
        return "The " + what + " must hold one or two channels of audio.";

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return "Could not read the " + what + " file's audio.";
    return {};
}

// A WAV file of `bits` bits (32: float). Empty when it worked.
inline juce::String writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    // Through a temporary file, so a failed write never leaves half a file behind.
    juce::TemporaryFile temporary (file);
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::OutputStream> stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            return "Could not write the output file.";
        auto writer = makeAudioWriter (format, stream, rate, audio.getNumChannels(), bits);
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return "Could not write the output file.";
    }
    return temporary.overwriteTargetFileWithTemporary() ? juce::String() : "Could not write the output file.";
}

// A decimal number without sign or exponent: "0.5", "48000", "1.".
inline bool isPlainDecimal (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789.") && text.indexOfChar ('.') == text.lastIndexOfChar ('.')
           && text != ".";
}
} // namespace qorm::tools
