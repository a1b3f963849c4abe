#pragma once

#include "core/BinaryXml.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// Small hostile inputs, generated, for the tests of every reader of outside input and
// as seeds for fuzzing them.
namespace qorm::test::hostile
{
// A 44-byte PCM WAV whose data chunk claims claimedBytes of 16-bit audio it does not hold.
inline juce::MemoryBlock lyingWav (uint32_t claimedBytes, int channels = 2, int rate = 44100)
{
    juce::MemoryOutputStream out;
    const auto blockAlign = channels * 2;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + claimedBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);   // PCM
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) claimedBytes);
    return out.getMemoryBlock();
}

// A 42-byte FLAC: its stream information claims claimedFrames of mono 16-bit audio at
// 44100 Hz and no frame follows.
inline juce::MemoryBlock lyingFlac (uint32_t claimedFrames)
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    const uint8_t header[] = { 0x80, 0x00, 0x00, 0x22,           // last block, stream information, 34 bytes
                               0x10, 0x00, 0x10, 0x00,           // 4096-frame blocks
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00 };   // frame sizes unknown
    out.write (header, sizeof (header));
    const uint64_t packed = ((uint64_t) 44100 << 44) | ((uint64_t) 0 << 41) | ((uint64_t) 15 << 36) | claimedFrames;
    for (int shift = 56; shift >= 0; shift -= 8)
        out.writeByte ((char) (packed >> shift));
    for (int i = 0; i < 16; ++i)
        out.writeByte (0);   // no checksum
    return out.getMemoryBlock();
}

// A saved state ("savedParams" with a blend of 0.25) behind a document type whose
// entity refers to itself: JUCE's parser expands it until the stack runs out.
inline const char* selfReferringEntityState()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE savedParams [<!ENTITY loop \"&loop;&loop;\">]>\n"
           "<savedParams note=\"&loop;\"><PARAM id=\"blend\" value=\"0.25\"/></savedParams>";
}

// The XML text as the binary state block hosts keep.
inline juce::MemoryBlock binaryState (const juce::String& xmlText)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) xmlText.getNumBytesAsUTF8());
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// A 36-character text that the file name "reference-<text>.wav" in `folder` turns into
// a climb to `target` (a ".wav" file whose name, without the extension, is no longer
// than the padding allows), written with the hexadecimal letters an id test that skips
// everything else would count. Empty when no such text fits.
inline juce::String climbingId (const juce::File& folder, const juce::File& target)
{
    // Up out of "reference-" and then out of every folder below the common root.
    juce::String climb ("/..");
    auto common = folder;
    while (! target.isAChildOf (common) && common.getParentDirectory() != common)
    {
        common = common.getParentDirectory();
        climb << "/..";
    }
    const auto below = target.getRelativePathFrom (common).upToLastOccurrenceOf (".wav", false, false);
    // Repeated separators count as one.
    climb << "/";
    while (climb.length() + below.length() < 36)
        climb << "/";
    climb << below;
    return climb.length() == 36 ? climb : juce::String();
}
} // namespace qorm::test::hostile
