/*
 * Checks the bitwise comparison of a buffer's beginning with a recorded buffer, and the documents
 * folder, which is made when asked for and reported as an empty File when it can't be.
 */
#include "processor/DocumentsFolder.h"
#include "processor/SharedAudioBuffers.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
// Sample i of channel c holds c * 1000 + i, such as 1059 for channel 1, sample 59, so a mixed-up
// channel or offset changes the values.
juce::AudioBuffer<float> numbered (int channels, int length)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, (float) (c * 1000 + i));
    return b;
}

TEST (SharedAudioBuffers, PrefixMatchesOnlyTheSameSamplesBitForBit)
{
    const auto buffer = numbered (2, 100);
    const auto record = numbered (2, 60);
    EXPECT_TRUE (audioBufferPrefixEquals (buffer, 60, record, 60));
    EXPECT_FALSE (audioBufferPrefixEquals (buffer, 50, record, 60));    // other count
    EXPECT_FALSE (audioBufferPrefixEquals (buffer, 160, record, 160));  // longer than the buffer
    EXPECT_FALSE (audioBufferPrefixEquals (numbered (1, 100), 60, record, 60));
    auto changed = record;
    // The two zeros are equal under ==, so only a comparison of bits tells them apart. Sample 59
    // is the last one compared.
    changed.setSample (1, 59, -0.0f);
    auto zeroed = buffer;
    zeroed.setSample (1, 59, 0.0f);
    EXPECT_FALSE (audioBufferPrefixEquals (zeroed, 60, changed, 60));   // -0 and +0 differ in bits
}

TEST (DocumentsFolder, CreatedOnDemandAndRefusedWhenAFileIsInItsPlace)
{
    test::TempHome home;
    const auto folder = documentsFolder();
    ASSERT_NE (folder, juce::File());
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder.getFileName(), "Qorm");

    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    EXPECT_EQ (documentsFolder(), juce::File());
}
} // namespace
} // namespace qorm
