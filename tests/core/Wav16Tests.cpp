/*
 * Encodes audio buffers as 16-bit WAV data and checks the bytes from three sides: the sox tool,
 * the JUCE reader and direct inspection of chunks and samples. Going through two independent
 * readers shows that the header is right and not merely readable by the library that wrote it.
 * Further tests fix the clipping at full scale and the empty result for input that cannot be
 * written.
 */
#include "core/Wav16.h"
#include "tests/support/SoxInfo.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
// Runs from -0.9 up to just below 0.9, inside full scale so nothing clips. Odd channels are
// negated, which makes swapped channels show up. With zero samples the division is not reached.
juce::AudioBuffer<float> ramp (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, (float) (-0.9 + 1.8 * i / samples) * (c % 2 == 0 ? 1.0f : -1.0f));
    return b;
}

// The RIFF chunk names after "WAVE", in order.
std::string chunkIds (const juce::MemoryBlock& wav)
{
    std::string ids;
    const auto* p = static_cast<const char*> (wav.getData());
    // Skips "RIFF", the four-byte size and "WAVE".
    size_t at = 12;
    while (at + 8 <= wav.getSize())
    {
        ids.append (p + at, 4);
        const auto size = juce::ByteOrder::littleEndianInt (p + at + 4);
        // Moves past the eight-byte chunk header, the content and the padding byte that follows
        // content of odd size: 5 bytes of content advance by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return ids;
}
} // namespace

TEST (Wav16, SoxAndJuceReadTheFileBack)
{
    if (! soxAvailable())
        GTEST_SKIP() << "sox is not installed";

    const struct { int channels, samples; double rate; } cases[] = {
        { 1, 44100, 44100.0 },
        { 2, 12345, 48000.0 },
        { 3, 100, 22050.0 },
        { 1, 0, 44100.0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, " << c.samples << " samples");
        const auto audio = ramp (c.channels, c.samples);
        const auto bytes = encodeWav16 (audio, c.rate);
        // A plain header takes 44 bytes (12 + 24 + 8). The padding chunk adds to that, so this
        // holds even without samples.
        ASSERT_GT (bytes.getSize(), 44u);

        juce::TemporaryFile temp (".wav");
        ASSERT_TRUE (temp.getFile().replaceWithData (bytes.getData(), bytes.getSize()));
        const auto info = soxInfo (temp.getFile());
        ASSERT_TRUE (info.isNotEmpty()) << "sox rejected the file";
        EXPECT_EQ (soxField (info, "Channels").getIntValue(), c.channels);
        EXPECT_EQ (soxField (info, "Sample Rate").getIntValue(), (int) c.rate);
        EXPECT_EQ (soxField (info, "Precision"), "16-bit");
        EXPECT_EQ (soxField (info, "Sample Encoding"), "16-bit Signed Integer PCM");
        if (c.samples > 0)   // sox prints no duration for an empty file
        {
            EXPECT_TRUE (soxField (info, "Duration").contains ("= " + juce::String (c.samples) + " samples")) << info;
        }
        EXPECT_EQ (chunkIds (bytes), "JUNKfmt data") << "padding, format and samples only";

        // The stream reads from bytes without copying, so bytes must outlive the reader. The last
        // argument has the stream deleted if no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (
            juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (bytes, false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->numChannels, c.channels);
        EXPECT_EQ (reader->bitsPerSample, 16u);
        EXPECT_EQ (reader->sampleRate, c.rate);
        ASSERT_EQ (reader->lengthInSamples, c.samples);

        juce::AudioBuffer<float> back (c.channels, c.samples);
        reader->read (&back, 0, c.samples, 0, true, true);
        // Looks at every 97th sample and allows one 16-bit step of rounding.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.samples; i += 97)
                EXPECT_NEAR (back.getSample (ch, i), audio.getSample (ch, i), 1.0 / 32768.0);
    }
}

TEST (Wav16, SamplesBeyondFullScaleAreClipped)
{
    juce::AudioBuffer<float> audio (1, 4);
    // Two values lie beyond full scale and two exactly on it. The range is uneven: 1.0 would be
    // 32768, which does not fit, so it ends at 32767, while -1.0 reaches -32768.
    const float values[] = { 1.5f, -2.0f, 1.0f, -1.0f };
    for (int i = 0; i < 4; ++i)
        audio.setSample (0, i, values[i]);

    const auto bytes = encodeWav16 (audio, 44100.0);
    // The data chunk is the last thing in the file: four little-endian 16-bit samples.
    ASSERT_GE (bytes.getSize(), 8u);
    const auto* end = static_cast<const uint8_t*> (bytes.getData()) + bytes.getSize();
    // Puts the low byte first; the cast restores the sign, so the bytes 00 80 give 0x8000, which
    // is -32768.
    const auto sample = [end] (int i) { return (int16_t) (end[-8 + 2 * i] | (end[-7 + 2 * i] << 8)); };
    EXPECT_EQ (sample (0), 32767);
    EXPECT_EQ (sample (1), -32768);
    EXPECT_EQ (sample (2), 32767);
    EXPECT_EQ (sample (3), -32768);
}

TEST (Wav16, NoWriterGivesAnEmptyBlock)
{
    // No channels, a rate of zero and a rate that is NaN each have to end in an empty block, not a
    // broken file.
    EXPECT_EQ (encodeWav16 (juce::AudioBuffer<float>(), 44100.0).getSize(), 0u);
    EXPECT_EQ (encodeWav16 (ramp (1, 10), 0.0).getSize(), 0u);
    EXPECT_EQ (encodeWav16 (ramp (1, 10), std::nan ("")).getSize(), 0u);
}
