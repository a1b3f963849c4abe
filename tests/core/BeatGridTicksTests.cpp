/*
 * Checks how the bars of a host's timeline become labelled ticks, placed in seconds, inside a
 * requested range. The tests start from one valid snapshot, change the fields they are about, and
 * compare the resulting times and labels. Bar length follows from tempo and time signature, the
 * playhead anchors the bar numbers, and a stride thins the ticks when more bars fit than are
 * wanted. Unusable input gives an empty list.
 */
#include "core/BeatGridTicks.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;

namespace
{
// 120 bpm, 4/4 (a bar is 2 s), playhead at 0 on bar 0 at 48 kHz.
HostTimelineSnapshot musicalAtZero()
{
    // Time signature, bar count and playhead are left at the struct's defaults. A bar of 4 quarter
    // notes at 60 / 120 s each lasts 2 s.
    HostTimelineSnapshot s;
    s.hasPosition = true;
    s.hasMusicalTime = true;
    s.sampleRate = 48000.0;
    s.bpm = 120.0;
    return s;
}

std::vector<double> times (const std::vector<BeatGridTick>& ticks)
{
    std::vector<double> out;
    for (const auto& t : ticks)
        out.push_back (t.seconds);
    return out;
}

std::vector<juce::String> labels (const std::vector<BeatGridTick>& ticks)
{
    std::vector<juce::String> out;
    for (const auto& t : ticks)
        out.push_back (t.label);
    return out;
}
} // namespace

TEST (BeatGridTicks, BarsInRangeAreLabelledFromOneSkippingZero)
{
    // Both ends of the range count: 8 s holds four bars, yet the bar starting at 8 is a fifth
    // tick.
    const auto ahead = computeBeatGridTicks (musicalAtZero(), 0.0, 8.0, 10);
    EXPECT_EQ (times (ahead), (std::vector<double> { 0, 2, 4, 6, 8 }));
    EXPECT_EQ (labels (ahead), (std::vector<juce::String> { "1", "2", "3", "4", "5" }));

    // Bar 0 is labelled "1" and the bar before it "-1", so the bar at -4 s, two bars back, reads
    // "-2".
    const auto behind = computeBeatGridTicks (musicalAtZero(), -4.0, 0.0, 10);
    EXPECT_EQ (times (behind), (std::vector<double> { -4, -2, 0 }));
    EXPECT_EQ (labels (behind), (std::vector<juce::String> { "-2", "-1", "1" }));
}

TEST (BeatGridTicks, FollowsThePlayheadsBar)
{
    // Playhead at 3.5 s, one quarter note into bar 10 (ppq 41, bar start 40).
    auto s = musicalAtZero();
    // 168000 / 48000 = 3.5 s. The playhead is 41 - 40 = 1 quarter note, or 0.5 s, past its bar
    // line, so bar 10 starts at 3 s and is labelled "11".
    s.timeInSamples = 168000;
    s.ppqPosition = 41.0;
    s.ppqPositionOfLastBarStart = 40.0;
    s.barCount = 10;
    const auto ticks = computeBeatGridTicks (s, 2.0, 7.0, 10);
    EXPECT_EQ (times (ticks), (std::vector<double> { 3, 5, 7 }));
    EXPECT_EQ (labels (ticks), (std::vector<juce::String> { "11", "12", "13" }));
}

TEST (BeatGridTicks, StrideThinsLabelsAndCapsAt128)
{
    // Bars 0 to 999.
    const auto tenWanted = computeBeatGridTicks (musicalAtZero(), 0.0, 1998.0, 10);
    // 1000 bars for 10 labels give a stride of 100: labels 1, 101 and so on to 901, each 200 s
    // apart.
    ASSERT_EQ (tenWanted.size(), 10u);
    for (size_t i = 0; i < tenWanted.size(); ++i)
    {
        EXPECT_EQ (tenWanted[i].label, juce::String (i * 100 + 1));
        EXPECT_DOUBLE_EQ (tenWanted[i].seconds, (double) i * 200.0);
    }

    // A wish for 500 is held to 128. 1000 / 128 is about 7.8, so every 8th bar is kept: 0, 8 and
    // on to 992, which makes 125.
    const auto many = computeBeatGridTicks (musicalAtZero(), 0.0, 1998.0, 500);
    EXPECT_LE (many.size(), (size_t) maxBeatGridTicks);
    EXPECT_EQ (times (many), times (computeBeatGridTicks (musicalAtZero(), 0.0, 1998.0, 128)));
    EXPECT_EQ (many.size(), 125u) << "stride 8 over bars 0..999";
}

TEST (BeatGridTicks, DenominatorBelowOneCountsAsOne)
{
    auto s = musicalAtZero();
    // Counted as 1, the bar holds 4 * 4 / 1 = 16 quarter notes. Used as it stands, zero would be a
    // divisor.
    s.timeSigDenominator = 0;
    // Bar of 16 quarter notes: 8 s.
    EXPECT_EQ (times (computeBeatGridTicks (s, 0.0, 16.0, 10)), (std::vector<double> { 0, 8, 16 }));
}

TEST (BeatGridTicks, NothingWithoutTheNeededTransportOrARange)
{
    const auto inf = std::numeric_limits<double>::infinity();
    // NaN compares false with everything, so a plain test for end before start would let it
    // through.
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case { const char* what; HostTimelineSnapshot s; double a, b; int n; };
    // Each case spoils one thing in a request that otherwise yields ticks, so an empty result can
    // be put down to that one thing.
    auto noPosition = musicalAtZero(); noPosition.hasPosition = false;
    auto noMusic = musicalAtZero(); noMusic.hasMusicalTime = false;
    auto noTempo = musicalAtZero(); noTempo.bpm = 0.0;
    auto noRate = musicalAtZero(); noRate.sampleRate = 0.0;
    auto farAway = musicalAtZero(); farAway.barCount = 200000000;

    for (const auto& c : { Case { "no position", noPosition, 0, 8, 10 },
                           Case { "no musical time", noMusic, 0, 8, 10 },
                           Case { "no tempo", noTempo, 0, 8, 10 },
                           Case { "no rate", noRate, 0, 8, 10 },
                           Case { "empty range", musicalAtZero(), 8, 8, 10 },
                           Case { "reversed range", musicalAtZero(), 8, 0, 10 },
                           Case { "infinite range", musicalAtZero(), 0, inf, 10 },
                           Case { "NaN range", musicalAtZero(), nan, 8, 10 },
                           Case { "no labels wanted", musicalAtZero(), 0, 8, 0 },
                           Case { "bars beyond 1e8", farAway, 0, 8, 10 } })
        EXPECT_TRUE (computeBeatGridTicks (c.s, c.a, c.b, c.n).empty()) << c.what;
}
