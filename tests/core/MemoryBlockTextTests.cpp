/*
 * Checks that readMemoryBlockText restores what toBase64Encoding wrote and refuses malformed or
 * oversized text without touching the output block.
 */
#include "core/MemoryBlockText.h"

#include <gtest/gtest.h>

using namespace qorm;

TEST (MemoryBlockText, ReadsTheWritersTextBackAndNothingElse)
{
    // The length is given because the data contains a zero byte, where a C string would end.
    const juce::MemoryBlock bytes ("\x01\xff saved state\x00\x80", 16);
    const auto written = bytes.toBase64Encoding();
    juce::MemoryBlock read;
    ASSERT_TRUE (readMemoryBlockText (written, 1000, read));
    EXPECT_EQ (read, bytes);
    ASSERT_TRUE (readMemoryBlockText ("0.", 10, read));
    EXPECT_EQ (read.getSize(), 0u);

    const juce::MemoryBlock sentinel ("sentinel", 8);
    // Among these are a negative and a huge size, and a size of 17 before the characters of 16
    // bytes.
    for (const auto& text : { juce::String ("-1.AAAA"), juce::String ("2000000000.AA"), written.replace (".", ". "),
                              written.dropLastCharacters (1), written + "A", written.replaceSection (3, 1, "$"),
                              juce::String ("17") + written.fromFirstOccurrenceOf (".", true, false), juce::String ("AAAA"),
                              juce::String ("x.AA"), juce::String (".AAAA"), juce::String ("0000000000.") })
    {
        auto block = sentinel;
        EXPECT_FALSE (readMemoryBlockText (text, 1000, block)) << text;
        EXPECT_EQ (block, sentinel) << text;
    }
    auto block = sentinel;
    // The limit counts characters of text, and a text of exactly that length passes.
    EXPECT_FALSE (readMemoryBlockText (written, written.length() - 1, block)) << "over the limit";
    EXPECT_TRUE (readMemoryBlockText (written, written.length(), block));
}
