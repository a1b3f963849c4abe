#pragma once

#include <juce_core/juce_core.h>

namespace qorm::test
{
// A 16-bit WAV header as the service might send one: the RIFF and data sizes are
// whatever the test says, the body holds only what it is given.
inline juce::MemoryBlock wavHeader (int channels, int rate, juce::uint32 dataBytes, juce::uint32 riffSize, size_t bodyBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) riffSize);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    // A hostile header may claim any rate: its byte rate wraps as the field does.
    out.writeInt ((int) ((juce::uint32) rate * (juce::uint32) channels * 2u));
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (size_t i = 0; i < bodyBytes; ++i)
        out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace qorm::test
