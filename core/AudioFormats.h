#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace qorm
{
// Registers every audio format the program reads: JUCE's basic formats (WAV, the
// default, then AIFF, FLAC, Ogg Vorbis, MP3, and Windows Media on Windows) and our
// Opus reader.
void registerAudioFormats (juce::AudioFormatManager& manager);

// True when the length the reader's header claims could come from sourceBytes of input:
// for WAV and AIFF the frames at their stored size, for the compressed formats the
// densest coding any of them allows (silence in the largest blocks, well under 8192
// frames a byte). A header may claim hours of audio in a few bytes; a caller checks
// this before it allocates room for the claimed frames.
bool claimedLengthFits (const juce::AudioFormatReader& reader, juce::int64 sourceBytes);
} // namespace qorm
