#include "core/AudioFormats.h"
#include "core/OpusAudioFormat.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace qorm
{
namespace
{
// Channel c holds a sine of 220 * (c + 1) Hz at level 0.4.
juce::AudioBuffer<float> tones (int channels, int frames, double rate)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * (c + 1) * i / rate));
    return b;
}
} // namespace

class OpusAudioFormatTest : public ::testing::Test
{
protected:
    // An Opus file made by opusenc from a WAV of the given audio, as bytes.
    juce::MemoryBlock encode (const juce::AudioBuffer<float>& audio, double rate)
    {
        const auto wav = folder.getChildFile ("source.wav");
        const auto opus = folder.getChildFile ("encoded.opus");
        EXPECT_TRUE (test::writeWavFile (wav, audio, rate, 24));
        opus.deleteFile();
        juce::MemoryBlock bytes;
        if (test::runTool ({ "opusenc", "--quiet", wav.getFullPathName(), opus.getFullPathName() }))
            opus.loadFileAsData (bytes);
        return bytes;
    }

    static std::unique_ptr<juce::AudioFormatReader> open (const juce::MemoryBlock& bytes)
    {
        OpusAudioFormat format;
        return std::unique_ptr<juce::AudioFormatReader> (
            format.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    }

    juce::TemporaryFile temporary;
    juce::File folder { temporary.getFile() };

    void SetUp() override { ASSERT_TRUE (folder.createDirectory().wasOk()); }
    void TearDown() override { folder.deleteRecursively(); }
};

TEST_F (OpusAudioFormatTest, ReadsAnOpusencFileWholeAndFromAnyPosition)
{
    const auto bytes = encode (tones (2, 48000, 48000.0), 48000.0);
    if (bytes.isEmpty())
        GTEST_SKIP() << "opusenc is not installed (tools/setup installs opus-tools)";

    auto reader = open (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 48000);
    EXPECT_TRUE (reader->usesFloatingPointData);

    juce::AudioBuffer<float> whole (2, 48000);
    ASSERT_TRUE (reader->read (&whole, 0, 48000, 0, true, true));
    // Each channel keeps its own tone: the right one is an octave above the left.
    EXPECT_NEAR (whole.getRMSLevel (0, 4800, 38400), 0.4f / std::sqrt (2.0f), 0.02f);
    EXPECT_NEAR (whole.getRMSLevel (1, 4800, 38400), 0.4f / std::sqrt (2.0f), 0.02f);
    float difference = 0.0f;
    for (int i = 4800; i < 43200; ++i)
        difference = std::max (difference, std::abs (whole.getSample (0, i) - whole.getSample (1, i)));
    EXPECT_GT (difference, 0.3f);

    // A jump back and a jump forward land on the frame asked for. After a seek the
    // decoder starts from other state, so the samples match the whole pass closely
    // but not exactly; a frame off would match worse.
    for (const int from : { 30000, 1000, 47000 })
    {
        juce::AudioBuffer<float> part (2, 900);
        ASSERT_TRUE (reader->read (&part, 0, 900, from, true, true));
        const auto errorAtLag = [&] (int lag) {
            double sum = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = 8; i < 880; ++i)
                    sum += std::abs (part.getSample (c, i) - whole.getSample (c, std::min (from + i + lag, 47999)));
            return sum / (2 * 872);
        };
        const auto aligned = errorAtLag (0);
        EXPECT_LT (aligned, 0.05) << "from " << from;
        for (const int lag : { -2, -1, 1, 2 })
            EXPECT_LT (aligned, errorAtLag (lag)) << "from " << from << ", lag " << lag;
    }

    // Past the end reads silence.
    juce::AudioBuffer<float> tail (2, 1000);
    ASSERT_TRUE (reader->read (&tail, 0, 1000, 47500, true, true));
    EXPECT_EQ (tail.getMagnitude (500, 500), 0.0f);
}

TEST_F (OpusAudioFormatTest, RefusesOtherDataAndLeavesTheStreamToTheCaller)
{
    juce::MemoryBlock notOpus;
    notOpus.append ("OggS but not really an Opus stream at all", 41);
    OpusAudioFormat format;
    juce::MemoryInputStream stream (notOpus, false);
    EXPECT_EQ (format.createReaderFor (&stream, false), nullptr);
    stream.setPosition (0);   // still the caller's, still usable
    EXPECT_EQ (stream.readByte(), 'O');

    std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::MemoryOutputStream>();
    EXPECT_EQ (format.createWriterFor (out, juce::AudioFormatWriterOptions{}), nullptr);
    EXPECT_NE (out, nullptr);
}

TEST_F (OpusAudioFormatTest, ProgramFormatsOpenOpusAndMp3BesideJucesOwn)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    for (const auto* extension : { ".wav", ".aiff", ".flac", ".ogg", ".mp3", ".opus" })
        EXPECT_NE (formats.findFormatForFileExtension (extension), nullptr) << extension;
    EXPECT_EQ (formats.getDefaultFormat()->getFormatName(), juce::WavAudioFormat().getFormatName());

    const auto bytes = encode (tones (1, 9600, 48000.0), 48000.0);
    if (bytes.isEmpty())
        GTEST_SKIP() << "opusenc is not installed (tools/setup installs opus-tools)";
    const auto file = folder.getChildFile ("voice.opus");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->lengthInSamples, 9600);
}

// Opus files arrive from the service too: damaged ones must fail or read, never crash.
TEST_F (OpusAudioFormatTest, DamagedFilesFailOrReadButNeverCrash)
{
    // Several seconds, so the file has several audio pages and damage to one leaves
    // the others readable.
    const auto good = encode (tones (2, 4 * 48000, 48000.0), 48000.0);
    if (good.isEmpty())
        GTEST_SKIP() << "opusenc is not installed (tools/setup installs opus-tools)";

    std::mt19937 random (7);
    juce::AudioBuffer<float> block (2, 4096);
    int opened = 0;
    for (int round = 0; round < 150; ++round)
    {
        juce::MemoryBlock bytes (good);
        auto* data = static_cast<uint8_t*> (bytes.getData());
        if (round % 3 == 0)
            bytes.setSize (random() % good.getSize());
        else
            for (int flips = 1 + (int) (random() % 8); --flips >= 0;)
                data[random() % bytes.getSize()] ^= (uint8_t) (1u << (random() % 8));

        auto reader = open (bytes);
        if (reader == nullptr)
            continue;
        ++opened;
        ASSERT_LE (reader->numChannels, 255u);
        const auto frames = std::min<juce::int64> (reader->lengthInSamples, 10 * 48000);
        for (juce::int64 at = 0; at < frames; at += 4096)
            if (! reader->read (&block, 0, 4096, at, true, true))
                break;
    }
    EXPECT_GT (opened, 0);
}
} // namespace qorm
