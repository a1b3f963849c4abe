/*
 * Checks that a ThumbnailFill gives a juce::AudioThumbnail the same levels as JUCE's own reader
 * source. Each test makes a WAV in memory, opens a reader on it and lets the fill run on the
 * thumbnail cache's own thread, while the test thread yields until a condition holds. The WAV
 * block has to outlive its readers, and the thumbnail its fill. Levels are compared through the
 * bytes that saveTo writes.
 */
#include "core/AudioWriters.h"
#include "views/ThumbnailFill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace qorm
{
namespace
{
// A WAV in memory whose every stretch of 512 samples has its own levels.
juce::MemoryBlock levelledWav (int channels, int bits, int samples)
{
    juce::AudioBuffer<float> audio (channels, samples);
    // The fixed seed gives the same noise in each run. The slow sine shifts by one radian per
    // channel, so levels put in the wrong channel or point would not match.
    juce::Random random (7);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, (float) (0.9 * std::sin (i * 0.0007 + c)) * (random.nextFloat() * 2.0f - 1.0f));
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
    auto writer = makeAudioWriter (wav, stream, 48000.0, channels, bits);
    writer->writeFromAudioSampleBuffer (audio, 0, samples);
    // The writer completes the WAV header as it is destroyed, so it has to go before the bytes are
    // returned.
    writer.reset();
    return bytes;
}

std::unique_ptr<juce::AudioFormatReader> readerOf (const juce::MemoryBlock& wav)
{
    juce::WavAudioFormat format;
    // The stream reads the block in place, without a copy, so wav must outlive the reader. The
    // true has JUCE delete the stream when no reader can be made from it.
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::MemoryInputStream (wav, false), true));
}

struct Thumbnail
{
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache { 1 };
    // The thumbnail holds references to formats and cache, so it is declared after them and
    // destroyed before them.
    juce::AudioThumbnail thumbnail { 512, formats, cache };
};

TEST (ThumbnailFill, GivesTheLevelsOfJucesOwnReaderSource)
{
    // Lengths that end on neither a summary point nor a block of the fill.
    const struct { int channels, bits, samples; } cases[] = {
        { 1, 16, 200001 }, { 2, 16, 131073 }, { 2, 24, 70000 }, { 1, 32, 65536 * 2 + 511 }, { 2, 16, 300 },
    };
    for (const auto& c : cases)
    {
        const auto wav = levelledWav (c.channels, c.bits, c.samples);
        const auto what = ::testing::Message() << c.channels << " channels, " << c.bits << " bits, " << c.samples << " samples";

        Thumbnail plain;
        plain.thumbnail.setReader (readerOf (wav).release(), 1);
        while (! plain.thumbnail.isFullyLoaded())
            std::this_thread::yield();

        Thumbnail filled;
        {
            ThumbnailFill fill (filled.cache.getTimeSliceThread(), filled.thumbnail, readerOf (wav));
            while (! fill.isFinished())
                std::this_thread::yield();
        }
        ASSERT_TRUE (filled.thumbnail.isFullyLoaded()) << what;
        EXPECT_GE (filled.thumbnail.getNumSamplesFinished(), (juce::int64) c.samples) << what;
        ASSERT_EQ (filled.thumbnail.getNumChannels(), c.channels) << what;

        // Past the header (52 bytes: the lengths differ, see below) the levels, point by
        // point, channel by channel.
        const auto levels = [] (const juce::AudioThumbnail& t) {
            juce::MemoryOutputStream out;
            t.saveTo (out);
            const auto* bytes = static_cast<const juce::int8*> (out.getData());
            return std::vector<juce::int8> (bytes + 52, bytes + out.getDataSize());
        };
        const auto expected = levels (plain.thumbnail), got = levels (filled.thumbnail);
        ASSERT_EQ (got.size(), expected.size()) << what;
        // JUCE's source leaves out a last stretch shorter than a point; the fill has it.
        const auto whole = (size_t) (c.samples / 512) * 2 * (size_t) c.channels;
        // A point is a minimum and a maximum byte per channel: 70000 stereo samples hold 136 whole
        // points, so 544 bytes are compared. With 300 samples there is no whole point and the tail
        // below is the real check.
        EXPECT_TRUE (std::equal (got.begin(), got.begin() + (std::ptrdiff_t) whole, expected.begin())) << what;
        if (c.samples % 512 != 0)
            EXPECT_TRUE (std::any_of (got.begin() + (std::ptrdiff_t) whole, got.begin() + (std::ptrdiff_t) whole + 2 * c.channels,
                                      [] (juce::int8 v) { return v != 0; }))
                << what << ": the tail has its levels";
    }
}

TEST (ThumbnailFill, AFillLetGoMidwayLeavesWhatItHadAndNoReaderHasNothingToFill)
{
    // Ten million samples take the fill several slices: it goes before it is done.
    const auto wav = levelledWav (1, 16, 10000000);
    Thumbnail partial;
    {
        ThumbnailFill fill (partial.cache.getTimeSliceThread(), partial.thumbnail, readerOf (wav));
        // The first progress shows that the fill has begun; leaving the scope then destroys it
        // midway.
        while (partial.thumbnail.getNumSamplesFinished() == 0)
            std::this_thread::yield();
    }
    const auto finished = partial.thumbnail.getNumSamplesFinished();
    EXPECT_GT (finished, 0);
    EXPECT_LT (finished, 10000000) << "the fill finished in its first slices";
    // Gives a slice still running on the thread the time to show itself as a changed count.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (partial.thumbnail.getNumSamplesFinished(), finished) << "nothing is written once the fill is gone";

    Thumbnail none;
    const ThumbnailFill fill (none.cache.getTimeSliceThread(), none.thumbnail, nullptr);
    EXPECT_TRUE (fill.isFinished());
    EXPECT_EQ (none.thumbnail.getNumSamplesFinished(), 0);
}
} // namespace
} // namespace qorm
