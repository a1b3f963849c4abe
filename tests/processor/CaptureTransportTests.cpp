/*
 * Checks the functions that compare a host's transport positions while audio is captured: whether
 * playback jumped between two blocks, how much of a block fits before the loop end, and how
 * positions convert between samples, seconds and sample rates. They are plain functions, so each
 * test builds host positions and compares the results, without a processor or a host.
 */
#include "processor/CaptureTransport.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
// The case tables fill these fields in order, and an empty pair of braces means that the host did
// not report the value, not that it is zero.
struct At
{
    juce::Optional<int64_t> samples;
    juce::Optional<double> seconds, ppq, bpm;
    bool looping = false;
};

HostPosition position (const At& at)
{
    HostPosition p;
    p.setTimeInSamples (at.samples);
    p.setTimeInSeconds (at.seconds);
    p.setPpqPosition (at.ppq);
    p.setBpm (at.bpm);
    p.setIsLooping (at.looping);
    return p;
}

// lastBlock is the length in samples of the block that began at before, so now is expected that
// far on.
struct BreakCase
{
    const char* what;
    At before, now;
    int lastBlock;
    bool breaks;
};

TEST (CaptureTransport, EndsCaptureOnJumpsLoopsAndStallsButNotOnTempo)
{
    constexpr double rate = 48000.0;
    // After 512 samples from 1000 the host should stand at 1512; 1513 is within the slack and 1514
    // is not. In seconds, 1.0 to 1.1 is 4800 samples instead of 512. Standing still at sample 1000
    // breaks capture when looping, but not otherwise, even if the quarter position and tempo
    // change.
    const BreakCase cases[] = {
        { "steady samples", { 1000 }, { 1512 }, 512, false },
        { "one sample of slack", { 1000 }, { 1513 }, 512, false },
        { "jump ahead in samples", { 1000 }, { 1514 }, 512, true },
        { "back in samples", { 1000 }, { 900 }, 512, true },
        { "back in seconds", { {}, 2.0 }, { {}, 1.5 }, 512, true },
        { "ahead in seconds", { {}, 1.0 }, { {}, 1.1 }, 512, true },
        { "steady seconds", { {}, 1.0 }, { {}, 1.0 + 512 / rate }, 512, false },
        // 120 bpm: 1/24000 quarter notes per sample.
        { "steady quarters", { {}, {}, 4.0, 120.0 }, { {}, {}, 4.0 + 512 / 24000.0, 120.0 }, 512, false },
        { "ahead in quarters", { {}, {}, 4.0, 120.0 }, { {}, {}, 5.0, 120.0 }, 512, true },
        { "loop back in quarters", { {}, {}, 8.0, 120.0 }, { {}, {}, 4.0, 120.0, true }, 512, true },
        { "tempo change alone", { 1000, {}, 4.0, 120.0 }, { 1000, {}, 3.0, 90.0 }, 512, false },
        { "stalled loop", { 1000, {}, {}, {}, true }, { 1000, {}, {}, {}, true }, 512, true },
        { "no base to compare", { {}, {}, {}, {}, true }, { {}, {}, {}, {}, true }, 512, false },
        { "no previous block length", { 1000 }, { 9000 }, 0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (captureTransportBroken (position (c.before), position (c.now), c.lastBlock, rate), c.breaks) << c.what;
}

TEST (CaptureTransport, LoopEndLimitsTheBlock)
{
    constexpr double rate = 48000.0;
    auto looping = [] (double ppq) {
        HostPosition p;
        p.setIsLooping (true);
        p.setBpm (120.0);
        p.setPpqPosition (ppq);
        p.setLoopPoints (juce::AudioPlayHead::LoopPoints { 0.0, 8.0 });
        return p;
    };
    // 10 samples before the loop end.
    bool hit = false;
    // At 120 bpm and 48 kHz a quarter note has 24000 samples, so 10 of the 512 fit before the loop
    // end at quarter 8.
    EXPECT_EQ (clampToLoopEnd (looping (8.0 - 10.0 / 24000.0), 512, rate, hit), 10);
    EXPECT_TRUE (hit);
    // h = c + 0.4 rounds to c: the whole block is taken and capture then stops.
    hit = false;
    EXPECT_EQ (clampToLoopEnd (looping (8.0 - 512.4 / 24000.0), 512, rate, hit), 512);
    EXPECT_TRUE (hit);
    // Past the block: nothing to do.
    hit = false;
    // Four quarters, or 96000 samples, remain before the loop end.
    EXPECT_EQ (clampToLoopEnd (looping (4.0), 512, rate, hit), 512);
    EXPECT_FALSE (hit);
    auto notLooping = looping (8.0 - 10.0 / 24000.0);
    notLooping.setIsLooping (false);
    EXPECT_EQ (clampToLoopEnd (notLooping, 512, rate, hit), 512);
    EXPECT_FALSE (hit);
}

TEST (CaptureTransport, SamplePositionsAndRescaling)
{
    // Samples win over seconds when both are there: 9 s would have given 432000.
    EXPECT_EQ (samplePositionOf (position ({ 77, 9.0 }), 48000.0), 77);
    EXPECT_EQ (samplePositionOf (position ({ {}, 0.5 }), 48000.0), 24000);
    // NaN counts as no position, as does a position with neither value.
    EXPECT_FALSE (samplePositionOf (position ({ {}, std::nan ("") }), 48000.0).has_value());
    EXPECT_FALSE (samplePositionOf (position ({}), 48000.0).has_value());

    auto fromSamples = position ({ 48000 });
    // The moment stays at 1 s while its sample number doubles with the rate, and the missing
    // seconds are filled in.
    rescaleHostPosition (fromSamples, 48000.0, 96000.0);
    EXPECT_EQ (*fromSamples.getTimeInSamples(), 96000);
    EXPECT_DOUBLE_EQ (*fromSamples.getTimeInSeconds(), 1.0);

    // Here seconds win over samples, the reverse of samplePositionOf: 0.25 s at 48 kHz replaces
    // the 5 with 12000.
    auto fromSeconds = position ({ 5, 0.25 });
    rescaleHostPosition (fromSeconds, 48000.0, 48000.0);   // equal rates only complete the pair
    EXPECT_EQ (*fromSeconds.getTimeInSamples(), 12000);

    auto untouched = position ({ 5 });
    // A rate of zero leaves the position as it was and adds no seconds.
    rescaleHostPosition (untouched, 0.0, 48000.0);
    EXPECT_EQ (*untouched.getTimeInSamples(), 5);
    EXPECT_FALSE (untouched.getTimeInSeconds().hasValue());
}
} // namespace
} // namespace qorm
