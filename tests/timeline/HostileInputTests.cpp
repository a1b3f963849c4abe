/*
 * Writes small files with lying headers to disk, imports each through importAudioFile, and checks
 * the returned message together with the two output arguments.
 */
#include "timeline/AudioFileImport.h"

#include "core/AudioFormats.h"
#include "tests/support/HostileFixtures.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
namespace hostile = test::hostile;

// A file of a few bytes whose header claims minutes or hours is refused as damaged,
// within the largest decoded-size limit a caller allows (a saved clip's).
TEST (HostileInput, AnAudioFileThatClaimsMoreThanItHoldsIsRefusedWithoutTakingTheRoom)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);

    // The WAV figures are bytes, at four per stereo frame; 0x1e000000 is 480 MiB, just under the
    // 512 MiB passed to the import. The FLAC figures are sample counts: 0x7fffffff at 44100 Hz is
    // about 13.5 hours.
    const struct { const char* what; const char* name; juce::MemoryBlock bytes; } cases[] {
        { "a WAV claiming a minute of stereo", "minute.wav", hostile::lyingWav (44100u * 4u * 60u) },
        { "a WAV claiming most of the clip limit", "clip.wav", hostile::lyingWav (0x1e000000u) },
        { "a FLAC claiming thirteen hours", "hours.flac", hostile::lyingFlac (0x7fffffffu) },
        { "a FLAC claiming a minute", "minute.flac", hostile::lyingFlac (44100u * 60u) },
    };
    for (const auto& c : cases)
    {
        const auto file = folder.getFile().getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        juce::AudioBuffer<float> audio;
        // Starts at a value no real length can have, so finding it unchanged shows that a refused
        // import wrote nothing.
        double seconds = -1.0;
        const auto message = importAudioFile (formats, file, 44100.0, audio, seconds, -1.0, true, false, {},
                                              juce::int64 (512) << 20);
        EXPECT_EQ (message, juce::String (damagedFileMessage)) << c.what;
        EXPECT_EQ (audio.getNumSamples(), 0) << c.what;
        EXPECT_EQ (seconds, -1.0) << c.what;
    }
}
} // namespace
} // namespace qorm
