/*
 * Checks how a recording is judged to hold a lower or a higher voice, from single numeric steps up
 * to the background worker. The first tests call the reference function, the downsampler and the
 * pitch track directly with synthetic tones or hand-made pitch lists, so thresholds can be hit
 * exactly. The fixture tests write WAV files to a folder of their own and poll the analysis object
 * by path and key until it settles. The key decides whether a finished result is reused or a new
 * analysis starts, so those tests depend on the order of their requests.
 */
#include "tests/timeline/ToneFixtures.h"
#include "timeline/SourceRegisterAnalysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace qorm;
using namespace qorm::test;

namespace
{
juce::String statusOf (const juce::var& status) { return status.getProperty ("status", {}).toString(); }
juce::String registerOf (const juce::var& status) { return status.getProperty ("register", {}).toString(); }
// A missing property reads as -1, so an expectation of 0.0 also proves that the property is
// present.
double numberOf (const juce::var& status, const char* key) { return (double) status.getProperty (key, -1.0); }

// Fills a track without running pitch detection. The frame count is separate from the number of
// values because unvoiced frames count without adding a pitch.
RegisterPitchTrack trackOf (std::vector<double> values, uint64_t frames)
{
    RegisterPitchTrack track;
    track.pitchesHz = std::move (values);
    track.frameCount = frames;
    return track;
}

// Asks until the status leaves "analysing".
juce::var settledStatus (SourceRegisterAnalysis& analysis, const juce::String& path, const juce::String& key)
{
    auto status = analysis.requestStatus (path, key);
    // The deadline turns a stuck worker into a failed expectation: after 60 s the last "analysing"
    // status is returned instead of looping on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (statusOf (status) == "analysing" && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        // Path and key must stay the same while polling, since a new key would start another
        // analysis.
        status = analysis.requestStatus (path, key);
    }
    return status;
}
} // namespace

TEST (SourceRegisterReference, TellsALowVoiceFromAHighOne)
{
    const struct
    {
        double hz;
        const char* expected;
    } cases[] = { { 120.0, "lower" }, { 220.0, "higher" }, { 98.0, "lower" }, { 330.0, "higher" } };

    for (const auto& c : cases)
    {
        // 48000 Hz gives 6 whole input samples per 8 kHz value, while 44100 Hz gives 5.5125, so
        // uneven bins are covered too.
        for (const auto rate : { 44100.0, 48000.0 })
        {
            const auto status = referenceRegisterState (sawTone (c.hz, 2.5, rate, 0.3), rate);
            EXPECT_EQ (statusOf (status), "ready") << c.hz;
            EXPECT_EQ (registerOf (status), c.expected) << c.hz;
            EXPECT_NEAR (numberOf (status, "medianHz"), c.hz, c.hz * 0.01);
            EXPECT_EQ (numberOf (status, "confidence"), 1.0);
            EXPECT_GT (numberOf (status, "voicedFraction"), 0.9);
            // The comparisons are strict, so the pitch values must spread to both sides of the
            // nominal pitch; a perfectly constant reading would fail.
            EXPECT_LT (numberOf (status, "lowHz"), c.hz);
            EXPECT_GT (numberOf (status, "highHz"), c.hz);
        }
    }

    // Keys in their order.
    const auto status = referenceRegisterState (sawTone (120.0, 1.0, 48000.0), 48000.0);
    const auto& properties = status.getDynamicObject()->getProperties();
    const char* keys[] = { "status", "register", "medianHz", "confidence", "voicedFraction", "lowHz", "highHz" };
    // Asserted rather than expected, because the loop below indexes seven names.
    ASSERT_EQ (properties.size(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (properties.getName (i).toString(), keys[i]);
}

TEST (SourceRegisterReference, ShortSilentOrUnusableAudioIsUncertain)
{
    // About 3024 samples at 48 kHz become about 504 at 8 kHz, just short of one window.
    const auto tooShort = sawTone (120.0, 0.063, 48000.0);   // under 512 samples at 8 kHz
    juce::AudioBuffer<float> quiet (1, 96000);
    quiet.clear();
    const juce::AudioBuffer<float> empty;
    // Holds pointers, so the buffers above must outlive the table.
    const std::pair<const juce::AudioBuffer<float>*, double> cases[] = {
        { &tooShort, 48000.0 }, { &quiet, 48000.0 }, { &tooShort, 7999.0 }, { &tooShort, 384001.0 }, { &empty, 48000.0 },
    };

    for (const auto& [audio, rate] : cases)
    {
        const auto status = referenceRegisterState (*audio, rate);
        EXPECT_EQ (statusOf (status), "uncertain");
        EXPECT_EQ (registerOf (status), "unknown");
        EXPECT_EQ (numberOf (status, "voicedFraction"), 0.0);
        // With nothing voiced the range is left out altogether rather than reported as zero.
        EXPECT_FALSE (status.hasProperty ("lowHz"));
        EXPECT_FALSE (status.hasProperty ("highHz"));
    }

    RegisterPitchTrack track;
    // The count grows across calls on the same track. Windows are 512 samples long and start 160
    // apart, so 512 samples add one frame, 671 still add one, and 672 add two, giving 1, 2 and
    // then 4.
    track.analyse (downsampleTo8kHz (tooShort.getReadPointer (0), tooShort.getNumSamples(), 48000.0));
    EXPECT_EQ (track.frameCount, 0u);
    track.analyse (std::vector<float> (512, 0.0f));
    EXPECT_EQ (track.frameCount, 1u);
    track.analyse (std::vector<float> (512 + 159, 0.0f));
    EXPECT_EQ (track.frameCount, 2u);
    track.analyse (std::vector<float> (512 + 160, 0.0f));
    EXPECT_EQ (track.frameCount, 4u);
}

TEST (SourceRegisterSummary, NeedsEnoughVoicedValuesAndAClearSide)
{
    const struct
    {
        const char* what;
        RegisterPitchTrack track;
        // 0 is undecided, 1 is lower and 2 is higher.
        int expected;
        // Tells whether the median and the range are filled in. That is separate from the verdict:
        // 170 Hz has plenty of values and so a median, yet belongs to neither side. For the share
        // of frames, 30 of 151 is 19.9 % and too few, while 30 of 150 is exactly 20 % and enough.
        bool computed;
    } cases[] = {
        { "24 values", trackOf (std::vector<double> (24, 120.0), 24), 0, false },
        { "25 values", trackOf (std::vector<double> (25, 120.0), 25), 1, true },
        { "under a fifth of the frames", trackOf (std::vector<double> (30, 120.0), 151), 0, false },
        { "a fifth of the frames", trackOf (std::vector<double> (30, 120.0), 150), 1, true },
        { "high", trackOf (std::vector<double> (40, 185.0), 40), 2, true },
        { "between the sides", trackOf (std::vector<double> (40, 170.0), 40), 0, true },
    };
    for (const auto& c : cases)
    {
        const auto summary = c.track.summarize();
        EXPECT_EQ (summary.registerKind, c.expected) << c.what;
        EXPECT_EQ (summary.medianHz > 0.0, c.computed) << c.what;
        const auto json = makeRegisterStatusJson (summary.registerKind != 0 ? "ready" : "uncertain", summary);
        EXPECT_EQ (json.hasProperty ("lowHz") && json.hasProperty ("highHz"), c.computed) << c.what;
    }

    // Median exactly 155 Hz with three quarters at or below it: lower.
    std::vector<double> edge (30, 155.0);
    std::fill (edge.begin() + 22, edge.end(), 200.0);   // 22 of 30 low is under 75 %
    // The median is still 155 Hz here, so only the share of low values, 73.3 %, keeps the verdict
    // open.
    auto summary = trackOf (edge, 30).summarize();
    EXPECT_EQ (summary.registerKind, 0);
    edge.assign (40, 155.0);
    std::fill (edge.begin() + 30, edge.end(), 200.0);   // 30 of 40: exactly 75 %
    summary = trackOf (edge, 40).summarize();
    EXPECT_EQ (summary.medianHz, 155.0);
    EXPECT_EQ (summary.confidence, 0.75);
    EXPECT_EQ (summary.registerKind, 1);

    // A median of 170 Hz is neither side.
    std::vector<double> between (40, 170.0);
    // Ten low values out of forty do not move the median, which stays at 170 Hz.
    std::fill (between.begin(), between.begin() + 10, 150.0);
    summary = trackOf (between, 40).summarize();
    EXPECT_EQ (summary.medianHz, 170.0);
    EXPECT_EQ (summary.registerKind, 0);

    // Percentiles by index: n / 20 and n - n / 20 - 1.
    std::vector<double> ramp;
    for (int i = 0; i < 100; ++i)
        ramp.push_back (100.0 + i);
    // The ramp runs from 100 to 199, so each value is its index plus 100. Index 5 gives 105, index
    // 94 gives 194, and the median is the upper of the two middle values, index 50.
    summary = trackOf (ramp, 100).summarize();
    EXPECT_EQ (summary.medianHz, 150.0);
    EXPECT_EQ (summary.lowHz, 105.0);
    EXPECT_EQ (summary.highHz, 194.0);
}

TEST (SourceRegisterSummary, DownsamplesByBoxAveragesAndStopsABlockAtAnInvalidSample)
{
    const float samples[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
    // Two samples per value: 1 and 2 average to 1.5, 9 and 10 to 9.5. The eleventh sample does not
    // fill a bin and is dropped.
    const auto at16k = downsampleTo8kHz (samples, 11, 16000.0);
    ASSERT_EQ (at16k.size(), 5u);
    EXPECT_EQ (at16k[0], 1.5f);
    EXPECT_EQ (at16k[4], 9.5f);
    // A value spans 1.5 samples, with bin edges rounded down to 0, 1, 3, 4 and so on. The first
    // bins therefore hold 1, then 2 and 3, then 4.
    const auto at12k = downsampleTo8kHz (samples, 11, 12000.0);   // bins of 1 and 2 samples
    ASSERT_EQ (at12k.size(), 7u);
    EXPECT_EQ (at12k[0], 1.0f);
    EXPECT_EQ (at12k[1], 2.5f);
    EXPECT_EQ (at12k[2], 4.0f);

    // 384 kHz: 48 samples per value.
    const auto high = sawTone (220.0, 1.0, 384000.0);
    const auto down = downsampleTo8kHz (high.getReadPointer (0), high.getNumSamples(), 384000.0);
    ASSERT_EQ (down.size(), 8000u);
    double mean = 0.0;
    // Value 17 must be the mean of input samples 816 to 863.
    for (int i = 48 * 17; i < 48 * 18; ++i)
        mean += high.getSample (0, i);
    EXPECT_NEAR (down[17], mean / 48.0, 1e-6);

    // The temporary tone lives until the end of this statement, which is long enough because the
    // result is a vector of its own.
    auto block = downsampleTo8kHz (sawTone (120.0, 1.0, 48000.0).getReadPointer (0), 48000, 48000.0);
    block[800] = std::numeric_limits<float>::quiet_NaN();
    RegisterPitchTrack track;
    track.analyse (block);
    // The window with the NaN is counted but yields no pitch, and the rest of the block is
    // skipped; 8000 valid samples would have given 47 windows.
    EXPECT_EQ (track.frameCount, 3u);          // the third window, from 320, holds the NaN
    EXPECT_EQ (track.pitchesHz.size(), 2u);
    track.analyse (block);                     // the next block is still read
    EXPECT_EQ (track.frameCount, 6u);
    EXPECT_EQ (track.pitchesHz.size(), 4u);
}

//==============================================================================
class SourceRegisterWorker : public ::testing::Test
{
protected:
    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate)
    {
        const auto file = folder.getChildFile (name);
        // An ASSERT cannot be used in a function that returns a value, so a failed write is
        // recorded and the test goes on.
        EXPECT_TRUE (writeWav (file, audio, rate));
        return file;
    }

    // The analysis objects are locals of the test bodies, so they are destroyed before the folder
    // is removed.
    void TearDown() override { folder.deleteRecursively(); }

    // The random suffix keeps test processes running side by side out of each other's folders.
    const juce::File folder = juce::File::createTempFile ("register").getSiblingFile (
        "qorm-register-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
};

TEST_F (SourceRegisterWorker, AnalysesTheRecordingOnceForEachKey)
{
    SourceRegisterAnalysis analysis;
    EXPECT_EQ (statusOf (analysis.requestStatus ({}, {})), "unavailable");

    const auto low = write ("low.wav", sawTone (120.0, 3.0, 48000.0, 0.3), 48000.0);
    const auto high = write ("high.wav", sawTone (220.0, 3.0, 48000.0, 0.3), 48000.0);

    // The first request only starts the work and returns without waiting for the result.
    EXPECT_EQ (statusOf (analysis.requestStatus (low.getFullPathName(), "take-1")), "analysing");
    auto status = settledStatus (analysis, low.getFullPathName(), "take-1");
    EXPECT_EQ (statusOf (status), "ready");
    EXPECT_EQ (registerOf (status), "lower");

    // The same key answers from the finished result, even when the file changes.
    ASSERT_TRUE (high.copyFileTo (low));
    // low.wav now holds the 220 Hz tone, so "lower" can only come from the stored result.
    status = analysis.requestStatus (low.getFullPathName(), "take-1");
    EXPECT_EQ (statusOf (status), "ready");
    EXPECT_EQ (registerOf (status), "lower");

    // A new key starts again and says so at once.
    status = analysis.requestStatus (high.getFullPathName(), "take-2");
    EXPECT_EQ (statusOf (status), "analysing");
    // Zero rather than 120 shows that the previous take's numbers are not carried into the new
    // status.
    EXPECT_EQ (numberOf (status, "medianHz"), 0.0);
    status = settledStatus (analysis, high.getFullPathName(), "take-2");
    EXPECT_EQ (registerOf (status), "higher");

    EXPECT_EQ (statusOf (analysis.requestStatus (high.getFullPathName(), {})), "unavailable");

    // A copy: changing it changes nothing inside.
    status = analysis.requestStatus ({}, {});
    // A juce::var refers to its object instead of copying it, so a status that shared the internal
    // object would let this write show up in the next request.
    status.getDynamicObject()->setProperty ("status", "ready");
    EXPECT_EQ (statusOf (analysis.requestStatus ({}, {})), "unavailable");
}

TEST_F (SourceRegisterWorker, ReadsEightOneSecondSegmentsSpreadOverALongFile)
{
    // 20 s of a high voice with a low one only where the segments of 0, 19/7, 38/7 ...
    // 19 s fall: every value the analysis gathers must be low.
    constexpr double rate = 16000.0;
    auto audio = sawTone (260.0, 20.0, rate, 0.3);
    const auto low = sawTone (110.0, 1.0, rate, 0.3);
    for (int i = 0; i < 8; ++i)
    {
        // Starts are spread evenly from 0 to 304000, the last segment ending exactly at sample
        // 320000; the second starts at 43428.
        const auto start = (int) ((int64_t) (20 * 16000 - 16000) * i / 7);
        audio.copyFrom (0, start, low, 0, 0, 16000);
    }
    const auto file = write ("long.wav", audio, rate);

    SourceRegisterAnalysis analysis;
    const auto status = settledStatus (analysis, file.getFullPathName(), "long");
    EXPECT_EQ (registerOf (status), "lower");
    // Reading between the segments would bring in 260 Hz values and pull the confidence below 1.
    EXPECT_EQ (numberOf (status, "confidence"), 1.0);
    EXPECT_LT (numberOf (status, "highHz"), 115.0);
    EXPECT_GT (numberOf (status, "lowHz"), 105.0);
}

TEST_F (SourceRegisterWorker, AcceptsAVeryHighRateAndRefusesWhatItCannotRead)
{
    SourceRegisterAnalysis analysis;
    const auto fast = write ("fast.wav", sawTone (220.0, 2.0, 384000.0, 0.3), 384000.0);
    auto status = settledStatus (analysis, fast.getFullPathName(), "fast");
    EXPECT_EQ (statusOf (status), "ready");
    EXPECT_EQ (registerOf (status), "higher");
    EXPECT_NEAR (numberOf (status, "medianHz"), 220.0, 2.2);

    const auto text = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    for (const auto& path : { text.getFullPathName(), folder.getChildFile ("missing.wav").getFullPathName(),
                              juce::String ("relative.wav") })
    {
        // Each path gets its own key; with a shared key the first result would answer for the
        // others.
        status = settledStatus (analysis, path, "bad " + path);
        // A file that cannot be read settles as "uncertain"; "unavailable" is what a request
        // without a key gets.
        EXPECT_EQ (statusOf (status), "uncertain") << path;
        EXPECT_EQ (registerOf (status), "unknown");
        EXPECT_EQ (numberOf (status, "voicedFraction"), 0.0);
    }
}

// Keys changing while analyses run, from the owner's thread; under ThreadSanitizer it
// shows the state is shared safely and a superseded analysis never lands.
TEST_F (SourceRegisterWorker, NewKeysSupersedeRunningAnalyses)
{
    const auto low = write ("low.wav", sawTone (120.0, 12.0, 48000.0, 0.3), 48000.0);
    const auto high = write ("high.wav", sawTone (220.0, 12.0, 48000.0, 0.3), 48000.0);

    SourceRegisterAnalysis analysis;
    for (int i = 0; i < 40; ++i)
    {
        const auto& file = i % 2 == 0 ? low : high;
        const auto status = analysis.requestStatus (file.getFullPathName(), "key " + juce::String (i));
        // The files alternate, but each key is new, so no earlier result may answer even when the
        // same file comes round again.
        EXPECT_EQ (statusOf (status), "analysing");
        // Pauses of 0 to 2 ms let the key change at different points of a running analysis.
        std::this_thread::sleep_for (std::chrono::microseconds (500 * (i % 5)));
    }
    // Key 39 is odd and so belongs to the high file. A late result from one of the low files would
    // show as "lower".
    const auto status = settledStatus (analysis, high.getFullPathName(), "key 39");
    EXPECT_EQ (registerOf (status), "higher");
}
