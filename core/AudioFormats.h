#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace qorm
{
// Registers every audio format the program reads: JUCE's basic formats (WAV, the
// default, then AIFF, FLAC, Ogg Vorbis, MP3, and Windows Media on Windows) and our
// Opus reader.
void registerAudioFormats (juce::AudioFormatManager& manager);
} // namespace qorm
