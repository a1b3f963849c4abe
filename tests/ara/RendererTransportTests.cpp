/*
 * Feeds host positions to makeHostTimelineSnapshot and compares the snapshot field by field with a
 * table. The rows pin separate decisions: whether the sample rate is usable, where the sample
 * position comes from, and whether tempo, quarter-note position and time signature together make
 * musical time. An unusable position or musical part falls back to defaults and leaves the rest
 * alone, while an unusable rate discards everything.
 */
#include "core/HostTimelineSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace qorm
{
namespace
{
using Position = juce::AudioPlayHead::PositionInfo;

juce::AudioPlayHead::TimeSignature signature (int numerator, int denominator)
{
    juce::AudioPlayHead::TimeSignature s;
    s.numerator = numerator;
    s.denominator = denominator;
    return s;
}

// Rows fill this in declaration order and leave the tail at its defaults, so moving a field
// changes their meaning. An empty {} stands for a known transport at 44100 Hz with no position and
// no musical time; { false } is the same with the transport unknown.
struct Expected
{
    bool valid = true, hasPosition = false, playing = false, musical = false;
    int64_t samples = 0, bars = 0;
    // Also the rate expected when the host's rate is 0 or NaN, since the snapshot then keeps its
    // default.
    double rate = 44100.0, bpm = 0.0, ppq = 0.0, barStart = 0.0;
    int numerator = 4, denominator = 4;
};

TEST (RendererTransport, HostPositionsBecomeSnapshots)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        std::function<void (Position&)> host;
        double rate;
        Expected expected;
    };
    // Seconds become samples by multiplying and rounding: 1.25 s at rate 2 is 2.5 and gives 3, and
    // -0.25 s is -0.5 and gives -1. Without bar data the bar follows from the meter: 6/8 lasts 6 *
    // 4 / 8 = 3 quarter notes, so position 7.0 lies in bar 2, which starts at 6.0. In 4/4,
    // position 9.5 falls in bar 2 starting at 8.0, whereas a bar count of 3 from the host is kept
    // as given.
    const Case cases[] = {
        { "seconds only", [] (Position& p) { p.setTimeInSeconds (2.5); }, 48000, { true, true, false, false, 120000, 0, 48000 } },
        { "halves round away from zero", [] (Position& p) { p.setTimeInSeconds (1.25); }, 2.0, { true, true, false, false, 3, 0, 2.0 } },
        { "negative halves too", [] (Position& p) { p.setTimeInSeconds (-0.25); }, 2.0, { true, true, false, false, -1, 0, 2.0 } },
        { "samples win over seconds", [] (Position& p) { p.setTimeInSamples (777); p.setTimeInSeconds (9.0); p.setIsPlaying (true); },
          48000, { true, true, true, false, 777, 0, 48000 } },
        { "non-finite seconds", [] (Position& p) { p.setTimeInSeconds (INFINITY); }, 48000, { true, false, false, false, 0, 0, 48000 } },
        { "no time at all", [] (Position&) {}, 96000, { true, false, false, false, 0, 0, 96000 } },
        { "rate 0", [] (Position& p) { p.setTimeInSamples (5); p.setIsPlaying (true); p.setBpm (120); p.setPpqPosition (1); p.setTimeSignature (signature (3, 4)); },
          0.0, { false } },
        { "rate NaN", [] (Position& p) { p.setTimeInSamples (5); p.setIsPlaying (true); }, nan, { false } },
        { "6/8 without bar data", [] (Position& p) { p.setBpm (90); p.setPpqPosition (7.0); p.setTimeSignature (signature (6, 8)); },
          44100, { true, false, false, true, 0, 2, 44100, 90, 7.0, 6.0, 6, 8 } },
        { "host bar data kept", [] (Position& p) { p.setBpm (120); p.setPpqPosition (9.5); p.setPpqPositionOfLastBarStart (8.0); p.setBarCount (3); p.setTimeSignature (signature (4, 4)); },
          44100, { true, false, false, true, 0, 3, 44100, 120, 9.5, 8.0, 4, 4 } },
        { "non-finite bar start falls back", [nan] (Position& p) { p.setBpm (120); p.setPpqPosition (9.5); p.setPpqPositionOfLastBarStart (nan); p.setTimeSignature (signature (4, 4)); },
          44100, { true, false, false, true, 0, 2, 44100, 120, 9.5, 8.0, 4, 4 } },
        { "tempo 0", [] (Position& p) { p.setBpm (0); p.setPpqPosition (7.0); p.setTimeSignature (signature (6, 8)); }, 44100, {} },
        { "tempo missing", [] (Position& p) { p.setPpqPosition (7.0); p.setTimeSignature (signature (6, 8)); }, 44100, {} },
        { "denominator 0", [] (Position& p) { p.setBpm (120); p.setPpqPosition (7.0); p.setTimeSignature (signature (3, 0)); }, 44100, {} },
        { "ppq not finite", [nan] (Position& p) { p.setBpm (120); p.setPpqPosition (nan); p.setTimeSignature (signature (4, 4)); }, 44100, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh position for each row, so fields the row does not set are missing and not left
        // over from the row before.
        Position host;
        c.host (host);
        const auto s = makeHostTimelineSnapshot (host, c.rate);
        const auto& e = c.expected;
        EXPECT_EQ (s.transportKnown, e.valid);
        EXPECT_EQ (s.hasPosition, e.hasPosition);
        EXPECT_EQ (s.isPlaying, e.playing);
        // One unusable part of tempo, position or meter drops the whole musical group, so the
        // meter then reads 4/4 even where the host sent 6/8.
        EXPECT_EQ (s.hasMusicalTime, e.musical);
        EXPECT_EQ (s.timeInSamples, e.samples);
        // Stays 0 even in rows where the host gives a sample position.
        EXPECT_EQ (s.captureStartInSamples, 0);
        EXPECT_EQ (s.barCount, e.bars);
        EXPECT_EQ (s.sampleRate, e.rate);
        EXPECT_EQ (s.bpm, e.bpm);
        EXPECT_EQ (s.ppqPosition, e.ppq);
        EXPECT_EQ (s.ppqPositionOfLastBarStart, e.barStart);
        EXPECT_EQ (s.timeSigNumerator, e.numerator);
        EXPECT_EQ (s.timeSigDenominator, e.denominator);
        EXPECT_EQ (s.publishedAtSeconds, 0.0) << "the publisher stamps it";
    }
}
} // namespace
} // namespace qorm
