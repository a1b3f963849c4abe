/*
 * Runs importAudioFile on files written into a temporary folder and checks the message, duration
 * and samples that come back. Each import starts from a destination holding a known pattern, so a
 * refused or cancelled one can be shown to have changed nothing. A made-up format covers sizes,
 * rates and read failures that would be impractical as real audio, and counts its reads to show
 * whether decoding began. WAV and FLAC files cover channel folding, resampling, peak taming, bit
 * depths and damaged bytes.
 */
#include "timeline/AudioFileImport.h"

#include "core/AudioWriters.h"
#include "tests/support/AudioFixtures.h"
#include "tests/timeline/ToneFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace qorm
{
namespace
{
// A format whose "file" is one line of settings: it claims any rate, channel count
// and length without the bytes behind them, and can fail a read at a chosen frame.
// Channel c of frame i reads value * (c + 1), or NaN at frame nanAt.
struct SyntheticSpec
{
    // The tests fill these fields by position, so their order matters: { 44100, 1, 20000, 9000 }
    // sets rate, channels, frames and failAt.
    double rate = 44100.0;
    int channels = 1;
    juce::int64 frames = 1000;
    // A negative value turns the failure off; frame 0 would be a valid place to fail.
    juce::int64 failAt = -1;
    juce::int64 nanAt = -1;
    float value = 0.25f;

    // The keys written here must match those createReaderFor looks up, and no value may contain a
    // space, since spaces separate the pairs.
    juce::String text() const
    {
        return "rate=" + juce::String (rate, 6) + " channels=" + juce::String (channels) + " frames=" + juce::String (frames)
               + " failAt=" + juce::String (failAt) + " nanAt=" + juce::String (nanAt) + " value=" + juce::String (value, 6);
    }
};

int syntheticReads = 0;   // blocks read through the synthetic format since the last reset

class SyntheticReader : public juce::AudioFormatReader
{
public:
    // The base class takes ownership of the stream and deletes it with the reader.
    SyntheticReader (juce::InputStream* in, const SyntheticSpec& s) : AudioFormatReader (in, "Synthetic"), spec (s)
    {
        sampleRate = s.rate;
        // Clamped first, because a negative count would turn into a huge unsigned one.
        numChannels = (unsigned int) std::max (0, s.channels);
        lengthInSamples = s.frames;
        bitsPerSample = 32;
        // With this flag set, JUCE treats the int buffers passed to readSamples as floats, which
        // is what the cast there depends on.
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int n) override
    {
        // Counted before the failure check, so a read that fails still shows that decoding was
        // attempted.
        ++syntheticReads;
        // The whole block fails if it reaches past failAt. With failAt 9000 and blocks of 4096
        // frames, the blocks ending at 4096 and 8192 succeed and the one ending at 12288 fails.
        if (spec.failAt >= 0 && start + n > spec.failAt)
            return false;
        // JUCE may pass a null pointer for a channel the caller does not want, so those are
        // skipped.
        for (int c = 0; c < numDest; ++c)
            if (auto* out = reinterpret_cast<float*> (dest[c]))
                for (int i = 0; i < n; ++i)
                    out[offset + i] = start + i == spec.nanAt ? std::numeric_limits<float>::quiet_NaN()
                                                              : spec.value * (float) (c + 1);
        return true;
    }

private:
    SyntheticSpec spec;
};

class SyntheticFormat : public juce::AudioFormat
{
public:
    SyntheticFormat() : AudioFormat ("Synthetic", ".synth") {}
    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    // Follows JUCE's contract for readers: on success the reader owns the stream, and on failure
    // the stream is deleted only if the caller asked for that.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override
    {
        juce::StringPairArray values;
        // The padding spaces give empty tokens, which all land on one empty key that nothing looks
        // up.
        for (const auto& pair : juce::StringArray::fromTokens (in->readEntireStreamAsString(), " ", {}))
            values.set (pair.upToFirstOccurrenceOf ("=", false, false), pair.fromFirstOccurrenceOf ("=", false, false));
        // Only a file with no text at all gives no pairs; a missing key is not refused here but
        // reads as zero.
        if (values.size() == 0)
        {
            if (deleteStreamIfOpeningFails)
                delete in;
            return nullptr;
        }
        SyntheticSpec s;
        s.rate = values["rate"].getDoubleValue();
        s.channels = values["channels"].getIntValue();
        s.frames = values["frames"].getLargeIntValue();
        s.failAt = values["failAt"].getLargeIntValue();
        s.nanAt = values["nanAt"].getLargeIntValue();
        s.value = values["value"].getFloatValue();
        return new SyntheticReader (in, s);
    }

    std::unique_ptr<juce::AudioFormatWriter> createWriterFor (std::unique_ptr<juce::OutputStream>&,
                                                              const juce::AudioFormatWriterOptions&) override
    {
        return nullptr;
    }
};

// Tests pick these by index, so new sentences belong at the end. The whole array also serves as
// the set of permitted outcomes for damaged files. The "too long" sentence is absent because its
// text varies with the limit.
juce::String fixtureMessages[] = {
    "Could not read this audio file. Choose a supported audio format.",
    "This audio file is empty or has an unsupported format.",
    "New processing is disabled for this voice.",
    "Could not load audio at the current device sample rate.",
    "This audio file exceeds the decoded audio size limit.",
    "Audio import cancelled.",
    "Could not read the audio file completely. Try another file.",
    "Could not read this audio file completely.",
    damagedFileMessage,
};

class AudioImport : public ::testing::Test
{
protected:
    AudioImport()
    {
        formats.registerBasicFormats();
        // The manager takes ownership of the format; false means it does not become the default
        // one.
        formats.registerFormat (new SyntheticFormat(), false);
        // The counter is global and would otherwise carry reads over from an earlier test in the
        // same process.
        syntheticReads = 0;
    }

    juce::File synthetic (const SyntheticSpec& spec, const juce::String& name = "fixture")
    {
        // Padded to a size that could hold the frames it claims (at the densest coding the
        // importer allows), so the limits below are what each case meets.
        auto file = folder.getFile().getChildFile (name + ".synth");
        // One space for every 8192 claimed frames, plus one: 1000 frames get 1 space and 40000000
        // get 4883. The cap keeps the file at about a megabyte whatever length is claimed.
        const auto room = (int) std::min<juce::int64> (spec.frames / 8192 + 1, 1 << 20);
        file.replaceWithText (spec.text() + juce::String::repeatedString (" ", room));
        return file;
    }

    // The same name overwrites the earlier file, so a test that needs several at once must name
    // them. At the default 32 bits samples are kept as floats, so values above 1.0 and non-finite
    // ones survive the trip.
    juce::File wav (const juce::AudioBuffer<float>& audio, double rate, int bits = 32, const juce::String& name = "fixture")
    {
        auto file = folder.getFile().getChildFile (name + ".wav");
        EXPECT_TRUE (test::writeWavFile (file, audio, rate, bits));
        return file;
    }

    struct Outcome
    {
        juce::String message;
        juce::AudioBuffer<float> audio;
        // No import can report a negative duration, so finding this value afterwards means it was
        // never written.
        double duration = -99.0;
    };

    // A negative maxSeconds means no length limit, while 0 refuses everything. A maxBytes of 0
    // selects the importer's own default size limit.
    Outcome import (const juce::File& file, double targetRate, double maxSeconds, bool keepStereo, bool normalise,
                    juce::int64 maxBytes = 0, std::function<bool()> keepGoing = [] { return true; })
    {
        Outcome out;
        // Three samples in one channel with a 7 in the middle form the pattern that untouched
        // looks for; resizing, clearing or partly filling the buffer would disturb it.
        out.audio.setSize (1, 3);
        out.audio.clear();
        out.audio.setSample (0, 1, 7.0f);
        out.message = importAudioFile (formats, file, targetRate, out.audio, out.duration, maxSeconds, keepStereo,
                                       normalise, keepGoing, maxBytes);
        return out;
    }

    // Meant for outcomes with an error message: duration, shape and marker sample must all be as
    // import set them before the call.
    static bool untouched (const Outcome& o)
    {
        return o.duration == -99.0 && o.audio.getNumChannels() == 1 && o.audio.getNumSamples() == 3
               && o.audio.getSample (0, 1) == 7.0f;
    }

    static float peakOf (const juce::AudioBuffer<float>& b)
    {
        float peak = 0.0f;
        // getMagnitude works on absolute values, so a negative spike counts as a peak too.
        for (int c = 0; c < b.getNumChannels(); ++c)
            peak = std::max (peak, b.getMagnitude (c, 0, b.getNumSamples()));
        return peak;
    }

    juce::AudioFormatManager formats;
    juce::TemporaryFile folder;

    // TemporaryFile only chooses a path, so the directory has to be made before a test writes into
    // it, and removed with its contents afterwards.
    void SetUp() override { folder.getFile().createDirectory(); }
    void TearDown() override { folder.getFile().deleteRecursively(); }
};

// Goes through the limits at their edges, one row per rule, and checks for each whether the
// importer got as far as reading samples.
TEST_F (AudioImport, RefusalsKeepTheDestinationAndNameTheCause)
{
    // The largest frame count an int can hold, 2147483647; one row claims a single frame more.
    constexpr auto intMax = (juce::int64) std::numeric_limits<int>::max();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // The limit appears in the sentence without needless decimals: 2.0 is written as "2" but 12.5
    // stays "12.5".
    const auto tooLong = [] (const char* n) { return juce::String ("File is too long. Choose audio of ") + n + " seconds or less."; };

    struct Case
    {
        const char* what;
        SyntheticSpec spec;
        double targetRate, maxSeconds;
        bool keepStereo, normalise;
        juce::int64 maxBytes;
        juce::String message;   // empty: the import succeeds
        // True for rows that succeed and for the one whose read fails midway; the other refusals
        // must come before any read.
        bool readsBlocks;
    };
    // Sizes are counted in output floats of 4 bytes. Three channels become one, so 1000 frames
    // need 4000 bytes, while a kept pair needs 8000. Going from 44100 to 88200 Hz doubles 1000
    // frames to 8000 bytes, over a limit the source length alone would meet. The default row is a
    // single float over: 33554433 * 4 is 134217732 against 134217728. In the first 2^31 row,
    // 3000000 frames at 1000 Hz last 3000 s, which is 3000000000 frames at 1 MHz.
    const Case cases[] = {
        { "rate 0", { 0.0, 1, 1000 }, 44100, -1, false, false, 0, fixtureMessages[1], false },
        { "rate NaN", { nan, 1, 1000 }, 44100, -1, false, false, 0, fixtureMessages[1], false },
        { "no frames", { 44100, 1, 0 }, 44100, -1, false, false, 0, fixtureMessages[1], false },
        { "no channels", { 44100, 0, 1000 }, 44100, -1, false, false, 0, fixtureMessages[1], false },
        { "65 channels", { 44100, 65, 1000 }, 44100, -1, false, false, 0, fixtureMessages[1], false },
        { "64 channels", { 44100, 64, 1000 }, 44100, -1, false, false, 0, {}, true },
        { "limit 0 refuses a short file", { 44100, 1, 10 }, 44100, 0.0, true, true, 0, fixtureMessages[2], false },
        { "exactly the limit", { 44100, 1, 88200 }, 44100, 2.0, false, false, 0, {}, true },
        { "one frame over", { 44100, 1, 88201 }, 44100, 2.0, false, false, 0, tooLong ("2"), false },
        { "600 s limit", { 8000, 1, 8000 * 601 }, 44100, 600.0, true, false, 0, tooLong ("600"), false },
        { "12.5 s limit", { 8000, 1, 8000 * 13 }, 44100, 12.5, false, true, 0, tooLong ("12.5"), false },
        { "no limit", { 8000, 1, 8000 * 13 }, 8000, -1.0, false, false, 0, {}, true },
        { "target rate 0", { 44100, 1, 100 }, 0.0, -1, false, false, 0, fixtureMessages[3], false },
        { "target rate NaN", { 44100, 1, 100 }, nan, -1, false, false, 0, fixtureMessages[3], false },
        { "target rate infinite", { 44100, 1, 100 }, INFINITY, -1, false, false, 0, fixtureMessages[3], false },
        { "target frames past 2^31", { 1000, 1, 3000000 }, 1.0e6, -1, false, false, 0, fixtureMessages[3], false },
        { "source frames past 2^31", { 1.0e6, 1, intMax + 1 }, 1.0e6, -1, false, false, 0, fixtureMessages[3], false },
        { "32 GiB claimed", { 44100, 64, intMax }, 44100, -1, true, true, 0, fixtureMessages[4], false },
        { "mono fits exactly", { 44100, 3, 1000 }, 44100, -1, true, false, 4000, {}, true },
        { "mono one float over", { 44100, 3, 1000 }, 44100, -1, true, false, 3999, fixtureMessages[4], false },
        { "stereo counts twice", { 44100, 2, 1000 }, 44100, -1, true, false, 7999, fixtureMessages[4], false },
        { "stereo folded to mono fits", { 44100, 2, 1000 }, 44100, -1, false, false, 4000, {}, true },
        { "resampled size over", { 44100, 1, 1000 }, 88200, -1, false, false, 4000, fixtureMessages[4], false },
        { "default 128 MiB", { 44100, 1, 33554433 }, 44100, -1, true, false, 0, fixtureMessages[4], false },
        { "read fails in the third block", { 44100, 1, 20000, 9000 }, 44100, -1, false, false, 0, fixtureMessages[6], true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The fixture resets the counter once per test, so each row has to start it again.
        syntheticReads = 0;
        const auto o = import (synthetic (c.spec), c.targetRate, c.maxSeconds, c.keepStereo, c.normalise, c.maxBytes);
        EXPECT_EQ (o.message, c.message);
        EXPECT_EQ (syntheticReads > 0, c.readsBlocks) << "limits are checked before anything is decoded";
        // The duration comes from the source, whatever the target rate: 88200 frames at 44100 Hz
        // give exactly 2.0 s.
        if (c.message.isNotEmpty())
            EXPECT_TRUE (untouched (o));
        else
            EXPECT_EQ (o.duration, (double) c.spec.frames / c.spec.rate);
    }

    // The 256 MiB default applies to tamed stereo only.
    const SyntheticSpec big { 44100, 2, 40000000 };   // 305 MiB as stereo, 153 MiB as mono
    EXPECT_EQ (import (synthetic (big), 44100, -1, true, true).message, fixtureMessages[4]);
    const SyntheticSpec mid { 44100, 2, 20000000 };   // 153 MiB as stereo
    // The same file is tried with and without normalising: 153 MiB is over the 128 MiB default but
    // under the 256 MiB one, so only the flag decides.
    EXPECT_EQ (import (synthetic (mid), 44100, -1, true, false).message, fixtureMessages[4]);
    EXPECT_EQ (import (synthetic (mid), 44100, -1, true, true).message, juce::String());
}

TEST_F (AudioImport, FilesNoManagerOpensAreRefused)
{
    auto text = folder.getFile().getChildFile ("notes.txt");
    text.replaceWithText ("not audio");
    // This one has a WAV extension and starts like a WAV file but holds no format chunk, so it is
    // refused for its contents, unlike the text file, whose extension no format here handles.
    auto garbage = folder.getFile().getChildFile ("broken.wav");
    garbage.replaceWithText ("RIFF????WAVEnothing");

    for (const auto& file : { text, garbage, folder.getFile().getChildFile ("missing.wav") })
    {
        const auto o = import (file, 44100, -1, true, false);
        EXPECT_EQ (o.message, fixtureMessages[0]);
        EXPECT_TRUE (untouched (o));
    }
}

TEST_F (AudioImport, ChannelsAreKeptAsAPairOrAveraged)
{
    struct Case
    {
        int channels;
        bool keepStereo;
        std::vector<float> expected;   // per output channel
    };
    // The levels differ in size and sign so that swapped, dropped or merely summed channels show
    // up. The pair averages to -0.15 and all three to 0.2.
    const float levels[] = { 0.3f, -0.6f, 0.9f };
    const Case cases[] = {
        { 1, true, { 0.3f } },
        { 2, true, { 0.3f, -0.6f } },
        { 2, false, { (0.3f - 0.6f) / 2 } },
        { 3, true, { (0.3f - 0.6f + 0.9f) / 3 } },
        { 3, false, { (0.3f - 0.6f + 0.9f) / 3 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + (c.keepStereo ? " keep" : " mono"));
        juce::AudioBuffer<float> audio (c.channels, 5000);
        for (int ch = 0; ch < c.channels; ++ch)
            juce::FloatVectorOperations::fill (audio.getWritePointer (ch), levels[ch], 5000);

        // Source and target rate are equal, so only the channel handling can change the samples.
        const auto o = import (wav (audio, 48000), 48000, -1, c.keepStereo, false);
        ASSERT_EQ (o.message, juce::String());
        ASSERT_EQ (o.audio.getNumChannels(), (int) c.expected.size());
        ASSERT_EQ (o.audio.getNumSamples(), 5000);
        // Samples 4095 and 4096 lie on either side of the first block boundary, and 4999 is the
        // end of the last, partly filled block.
        for (int ch = 0; ch < o.audio.getNumChannels(); ++ch)
            for (int i : { 0, 4095, 4096, 4999 })
                EXPECT_NEAR (o.audio.getSample (ch, i), c.expected[(size_t) ch], 1.0e-6f);
    }
}

TEST_F (AudioImport, ResamplesToTheTargetRateOrCopies)
{
    // One second of a 1 kHz tone: exactly 48000 frames come back, the source's
    // duration is reported, and the tone keeps its level away from the edges.
    const auto tone = test::sine (2, 44100, 44100, 1000.0, 0.5f);
    const auto file = wav (tone, 44100);
    const auto up = import (file, 48000, -1, true, false);
    ASSERT_EQ (up.message, juce::String());
    EXPECT_EQ (up.audio.getNumSamples(), 48000);
    EXPECT_EQ (up.duration, 1.0);
    // The reference is generated directly at 48 kHz, so the comparison catches errors in level as
    // well as in timing. The loop below skips 4800 frames, a tenth of a second, at each end.
    const auto ideal = test::sine (2, 48000, 48000, 1000.0, 0.5f);
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 4800; i < 43200; ++i)
            worst = std::max (worst, std::abs (up.audio.getSample (c, i) - ideal.getSample (c, i)));
    EXPECT_LT (worst, 1.0e-4f);

    // At an unchanged rate the samples must come back bit for bit, hence the exact comparison.
    const auto same = import (file, 44100, -1, true, false);
    ASSERT_EQ (same.audio.getNumSamples(), 44100);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 44100; ++i)
            ASSERT_EQ (same.audio.getSample (c, i), tone.getSample (c, i));

    // Halving an odd length leaves half a frame: it rounds to the even neighbour.
    for (auto [frames, expected] : { std::pair { 5, 2 }, std::pair { 7, 4 }, std::pair { 1, 1 } })
    {
        // 5 frames give 2.5 and become 2, while 7 give 3.5 and become 4. A single frame gives 0.5,
        // which would round to 0, but the expected length is 1: audio that is not empty never
        // comes back empty.
        const auto o = import (wav (test::sine (1, frames, 44100, 100.0, 0.1f), 44100, 32, "short"), 22050, -1, false, false);
        ASSERT_EQ (o.message, juce::String());
        EXPECT_EQ (o.audio.getNumSamples(), expected) << frames << " frames";
    }
}

TEST_F (AudioImport, PeaksAreTamedOnlyForKeptStereoWithNormalising)
{
    struct Case
    {
        float peak;
        bool keepStereo, normalise;
        float expected;
    };
    // Only the first row is turned down, from 1.2 to 0.95. The others are at or under the ceiling,
    // or lack one of the two flags.
    const Case cases[] = {
        { 1.2f, true, true, 0.95f },
        { 0.95f, true, true, 0.95f },
        { 0.5f, true, true, 0.5f },
        { 1.2f, true, false, 1.2f },
        { 1.2f, false, true, 1.2f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.peak) + (c.keepStereo ? " keep" : " mono") + (c.normalise ? " normalise" : ""));
        // The tone's 0.4 is below every planted peak, so the planted sample decides the result.
        auto audio = test::sine (2, 3000, 44100, 441.0, 0.4f);
        // Both channels get the same spike, so averaging to mono leaves it at full size instead of
        // halving it.
        audio.setSample (0, 1234, -c.peak);
        audio.setSample (1, 1234, -c.peak);
        const auto o = import (wav (audio, 44100), 44100, -1, c.keepStereo, c.normalise);
        ASSERT_EQ (o.message, juce::String());
        EXPECT_NEAR (peakOf (o.audio), c.expected, 1.0e-6f);
        if (c.peak == 0.95f)
        {
            EXPECT_EQ (o.audio.getSample (1, 1234), -0.95f) << "a peak at the ceiling is left exactly as it is";
        }
    }
}

TEST_F (AudioImport, CancellingAtAnyStepLeavesTheDestination)
{
    // 3.5 blocks: four block checks and the final one.
    const auto file = synthetic ({ 44100, 2, 4096 * 3 + 2048 });
    int calls = 0;
    // This callback never cancels; it only counts how often the importer asks.
    const auto done = import (file, 48000, -1, true, false, 0, [&] { return ++calls > 0; });
    ASSERT_EQ (done.message, juce::String());
    EXPECT_EQ (calls, 5);

    // Each pass says no at the given call. An equal count afterwards proves the importer did not
    // ask again, and at 5 every block has been read, yet the destination must still be unchanged.
    for (int stopAt = 1; stopAt <= 5; ++stopAt)
    {
        SCOPED_TRACE (stopAt);
        calls = 0;
        const auto o = import (file, 48000, -1, true, false, 0, [&] { return ++calls < stopAt; });
        EXPECT_EQ (o.message, "Audio import cancelled.");
        EXPECT_EQ (calls, stopAt);
        EXPECT_TRUE (untouched (o));
    }
}

TEST_F (AudioImport, NonFiniteSamplesFailKeptStereoAndBecomeSilenceInMono)
{
    auto audio = test::sine (2, 6000, 44100, 300.0, 0.5f);
    // The two bad samples sit in different channels and different blocks, so each one has a good
    // partner to be averaged with.
    audio.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 5000, std::numeric_limits<float>::infinity());
    const auto file = wav (audio, 44100);

    for (bool normalise : { false, true })
    {
        const auto kept = import (file, 44100, -1, true, normalise);
        EXPECT_EQ (kept.message, "Could not read this audio file completely.");
        EXPECT_TRUE (untouched (kept));
    }

    // The first rate takes the plain copy, the second goes through the resampler, where a
    // non-finite input could spread to neighbouring output.
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto mono = import (file, rate, -1, false, true);
        ASSERT_EQ (mono.message, juce::String());
        for (int i = 0; i < mono.audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (mono.audio.getSample (0, i))) << i;
        if (rate == 44100.0)
        {
            // The bad sample counts as zero but the sum is still divided by two, so the good
            // channel comes through at half level. Frame 101 shows that the neighbour is averaged
            // as usual.
            EXPECT_EQ (mono.audio.getSample (0, 100), audio.getSample (1, 100) * 0.5f);
            EXPECT_EQ (mono.audio.getSample (0, 5000), audio.getSample (0, 5000) * 0.5f);
            EXPECT_EQ (mono.audio.getSample (0, 101), (audio.getSample (0, 101) + audio.getSample (1, 101)) * 0.5f);
        }
        else
        {
            // One bad sample must not silence its neighbourhood through the filter.
            EXPECT_GT (mono.audio.getMagnitude (0, 0, 1000), 0.4f);
        }
    }

    SyntheticSpec nan { 44100, 1, 5000 };
    nan.nanAt = 4200;
    // Asking to keep stereo brings the strict check even when the source has one channel.
    EXPECT_EQ (import (synthetic (nan), 44100, -1, true, false).message, "Could not read this audio file completely.");
    const auto mono = import (synthetic (nan), 44100, -1, false, false);
    ASSERT_EQ (mono.message, juce::String());
    // With no second channel to average with, the bad frame becomes plain silence, and the frame
    // before it keeps the format's value of 0.25.
    EXPECT_EQ (mono.audio.getSample (0, 4200), 0.0f);
    EXPECT_EQ (mono.audio.getSample (0, 4199), 0.25f);
}

// Fixtures written by the tools people use: sox for integer WAV, flac for FLAC.
TEST_F (AudioImport, DecodesWavAndFlacAtEveryDepth)
{
    if (! test::runTool ({ "sox", "--version" }, 30000) || ! test::runTool ({ "flac", "--version" }, 30000))
        GTEST_SKIP() << "sox and flac are needed for these fixtures";

    // sox converts without dither, so each depth differs from the float source by its
    // quantisation step alone.
    const auto dir = folder.getFile();
    const auto path = [&] (const juce::String& name) { return dir.getChildFile (name).getFullPathName(); };
    // Both tones last a quarter of a second, 11025 / 44100 and 12000 / 48000, which is why the
    // frame count below is the source rate divided by 4.
    const auto stereo = test::sine (2, 11025, 44100, 1000.0, 0.5f);
    const auto mono = test::sine (1, 12000, 48000, 1000.0, 0.5f);
    wav (stereo, 44100, 32, "float");
    wav (mono, 48000, 32, "mono");
    // The -D option turns off sox's dither, whose added noise could exceed the tolerances.
    for (const auto* bits : { "8", "16", "24" })
        ASSERT_TRUE (test::runTool ({ "sox", "-D", path ("float.wav"), "-b", bits, path (juce::String ("s") + bits + ".wav") },
                                    30000)) << bits;
    // FLAC is lossless, so this file has the same tolerance as the 16-bit WAV it is made from.
    ASSERT_TRUE (test::runTool ({ "flac", "-s", "-f", "-o", path ("s16.flac"), path ("s16.wav") }, 30000));
    ASSERT_TRUE (test::runTool ({ "sox", "-D", path ("mono.wav"), "-b", "24", path ("m24.flac") }, 30000));

    struct Case
    {
        const char* name;
        double sourceRate;
        int channels;
        // One quantisation step at the file's depth, such as 1/128 for 8 bits and 1/32768 for 16.
        float tolerance;
    };
    const Case cases[] = {
        { "s8.wav", 44100, 2, 1.0f / 128 }, { "s16.wav", 44100, 2, 1.0f / 32768 }, { "s24.wav", 44100, 2, 1.0f / 8388608 },
        { "float.wav", 44100, 2, 1.0e-7f }, { "s16.flac", 44100, 2, 1.0f / 32768 }, { "m24.flac", 48000, 1, 1.0f / 8388608 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each file is imported at its own rate, so no resampling error is added to the decoding
        // error.
        const auto o = import (dir.getChildFile (c.name), c.sourceRate, -1, true, false);
        ASSERT_EQ (o.message, juce::String());
        ASSERT_EQ (o.audio.getNumChannels(), c.channels);
        ASSERT_EQ (o.audio.getNumSamples(), (int) (c.sourceRate / 4));
        EXPECT_NEAR (o.duration, 0.25, 1.0e-9);
        const auto& ideal = c.channels == 2 ? stereo : mono;
        float worst = 0.0f;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < o.audio.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (o.audio.getSample (ch, i) - ideal.getSample (ch, i)));
        EXPECT_LE (worst, c.tolerance);
    }
}

// Damaged files: whatever the bytes, the import ends in success or one of its sentences.
TEST_F (AudioImport, MutatedFilesEndInSuccessOrASentence)
{
    juce::MemoryBlock wavBytes, flacBytes;
    {
        auto audio = test::sine (2, 3000, 22050, 700.0, 0.6f);
        wav (audio, 22050, 16, "seed").loadFileAsData (wavBytes);

        const auto flacFile = folder.getFile().getChildFile ("seed.flac");
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (flacFile);
        auto writer = makeAudioWriter (flac, stream, 22050, 2, 16);
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        // Destroying the writer finishes the FLAC stream and closes the file, so this has to
        // happen before the bytes are read back.
        writer.reset();
        flacFile.loadFileAsData (flacBytes);
    }

    std::set<juce::String> allowed (std::begin (fixtureMessages), std::end (fixtureMessages));
    allowed.insert (juce::String());
    // A fixed seed gives the same random sequence on every run, so a failing round can be
    // repeated.
    juce::Random random (20260101);
    const auto target = folder.getFile().getChildFile ("mutant");

    for (int round = 0; round < 400; ++round)
    {
        const bool useFlac = round % 2 == 1;
        // Each round damages a new copy of the seed file, so damage does not build up. Even rounds
        // use WAV and odd ones FLAC, 200 of each.
        juce::MemoryBlock bytes (useFlac ? flacBytes : wavBytes);
        auto* data = static_cast<uint8_t*> (bytes.getData());
        const auto flips = 1 + random.nextInt (8);
        for (int f = 0; f < flips; ++f)
        {
            // Mostly the headers, where a flip changes what the decoder believes.
            const auto span = random.nextBool() ? std::min<int> (64, (int) bytes.getSize()) : (int) bytes.getSize();
            data[random.nextInt (span)] = (uint8_t) random.nextInt (256);
        }
        // About one file in four is also cut, always to less than its full length.
        if (random.nextInt (4) == 0)
            bytes.setSize ((size_t) random.nextInt ((int) bytes.getSize()));

        const auto file = target.withFileExtension (useFlac ? "flac" : "wav");
        file.replaceWithData (bytes.getData(), bytes.getSize());
        const bool keep = random.nextBool(), normalise = random.nextBool();
        // The seed holds 3000 frames at 22050 Hz, about 0.136 s, so the 0.1 s limit refuses even
        // an intact file, while -1 lets it through. The 8 MiB cap bounds what a damaged header can
        // make the importer allocate.
        const auto o = import (file, random.nextBool() ? 22050.0 : 32000.0, random.nextBool() ? -1.0 : 0.1, keep,
                               normalise, 8 * 1024 * 1024);
        // The "too long" sentence contains the limit, so it is recognised by its beginning and not
        // through the set.
        EXPECT_TRUE (allowed.count (o.message) == 1 || o.message.startsWith ("File is too long.")) << o.message;
        if (o.message.isNotEmpty())
        {
            EXPECT_TRUE (untouched (o));
            continue;
        }
        // Damage may change what the audio sounds like, but an import that reports success must
        // not hand on NaN or infinity.
        for (int c = 0; c < o.audio.getNumChannels(); ++c)
            for (int i = 0; i < o.audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (o.audio.getSample (c, i)));
    }
}
} // namespace
} // namespace qorm
