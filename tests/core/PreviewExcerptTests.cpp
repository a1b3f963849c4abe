/*
 * Checks how pickPreviewExcerpt chooses a short mono stretch of a recording, using generated
 * silence followed by a tone so that the expected start can be worked out by hand. A successful
 * call returns one channel and writes the start in seconds through its last argument. When there
 * is nothing to pick, it returns an empty buffer and leaves that argument as the caller set it.
 */
#include "core/PreviewExcerpt.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qorm;

namespace
{
// Silence, then a steady tone from `toneStart` seconds to the end, on every channel.
juce::AudioBuffer<float> toneFrom (double rate, double seconds, double toneStart, int channels = 1)
{
    // Rounded, not truncated, so that a product just below a whole number does not lose a sample.
    const auto n = (int) std::llround (rate * seconds);
    juce::AudioBuffer<float> b (channels, n);
    b.clear();
    // With toneStart equal to seconds the loop never runs and the buffer stays silent, which the
    // last test uses.
    for (int i = (int) std::llround (rate * toneStart); i < n; ++i)
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate));
    return b;
}
} // namespace

TEST (PreviewExcerpt, StartsEightyMillisecondsBeforeTheSingingAndStaysInsideTheRecording)
{
    // In the first row the tone begins at sample 176400, which is 200 windows of 882; less 3528
    // that is 172872, or 3.92 s. In the fourth row 220500 - 132300 gives 88200, or 2.0 s.
    const struct { double rate, length, toneStart, wanted, expectedStart; int expectedSamples; } cases[] = {
        { 44100, 10.0, 4.0, 3.0, 3.92, 132300 },   // onset window 200 of 882 samples, less 3528
        { 48000, 10.0, 4.0, 2.0, 3.92, 96000 },    // windows of 960
        { 44100, 10.0, 0.05, 3.0, 0.0, 132300 },   // within the lead-in: from the beginning
        { 44100, 5.0, 4.0, 3.0, 2.0, 132300 },     // near the end: n - len
        { 44100, 2.0, 1.0, 3.0, 0.0, 88200 },      // shorter than asked: the whole recording
    };
    for (auto& c : cases)
    {
        const auto source = toneFrom (c.rate, c.length, c.toneStart);
        double start = -1.0;
        const auto excerpt = pickPreviewExcerpt (source, source.getNumSamples(), c.rate, c.wanted, start);
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, tone at " << c.toneStart << " s of " << c.length);
        ASSERT_EQ (excerpt.getNumChannels(), 1);
        EXPECT_EQ (excerpt.getNumSamples(), c.expectedSamples);
        EXPECT_NEAR (start, c.expectedStart, 1e-9);

        // Exact equality at the first, middle and last sample shows that a mono source is copied
        // without scaling, from the very start that was reported.
        const auto first = (int) std::llround (start * c.rate);
        for (int k : { 0, c.expectedSamples / 2, c.expectedSamples - 1 })
            EXPECT_EQ (excerpt.getSample (0, k), source.getSample (0, first + k));
    }
}

TEST (PreviewExcerpt, OnlyValidSamplesCountAndChannelsAreAveraged)
{
    // The tone lies beyond the valid count, so the louder tail must not be picked.
    auto source = toneFrom (44100, 6.0, 0.0, 2);
    source.applyGain (0, 0, 44100 * 4, 0.5f);
    double start = -1.0;
    const auto excerpt = pickPreviewExcerpt (source, 44100 * 4, 44100, 3.0, start);
    ASSERT_EQ (excerpt.getNumSamples(), 132300);
    EXPECT_EQ (start, 0.0);

    // Left and right differ: the excerpt is their mean.
    source.applyGain (1, 0, source.getNumSamples(), 0.0f);
    // The check below uses index 1000 on both sides, which relies on this excerpt starting at
    // sample 0.
    const auto mono = pickPreviewExcerpt (source, source.getNumSamples(), 44100, 2.0, start);
    ASSERT_EQ (mono.getNumChannels(), 1);
    EXPECT_FLOAT_EQ (mono.getSample (0, 1000), source.getSample (0, 1000) * 0.5f);
}

TEST (PreviewExcerpt, NoExcerptLeavesTheStartAlone)
{
    auto opposite = toneFrom (44100, 3.0, 0.0, 2);
    opposite.applyGain (1, 0, opposite.getNumSamples(), -1.0f);   // mono value 0 everywhere

    const auto tone = toneFrom (44100, 3.0, 0.0);
    // It holds no samples, so the valid count of 100000 in its row must be refused before any
    // read.
    const juce::AudioBuffer<float> noChannels;
    const auto silent = toneFrom (44100, 3.0, 3.0);
    const auto short09 = toneFrom (44100, 0.9, 0.0);

    // The rows hold references, so the buffers above must outlive the table. 44099 is one sample
    // short of a second at 44100 Hz.
    const struct { const char* what; const juce::AudioBuffer<float>& source; int valid; double rate, seconds; } cases[] = {
        { "0.9 s", short09, short09.getNumSamples(), 44100, 3.0 },
        { "valid count under a second", tone, 44099, 44100, 3.0 },
        { "negative valid count", tone, -5, 44100, 3.0 },
        { "silent", silent, silent.getNumSamples(), 44100, 3.0 },
        { "opposite phase", opposite, opposite.getNumSamples(), 44100, 3.0 },
        { "no channels", noChannels, 100000, 44100, 3.0 },
        { "zero rate", tone, tone.getNumSamples(), 0.0, 3.0 },
        { "NaN rate", tone, tone.getNumSamples(), std::nan (""), 3.0 },
        { "infinite rate", tone, tone.getNumSamples(), INFINITY, 3.0 },
        { "zero length asked", tone, tone.getNumSamples(), 44100, 0.0 },
        { "NaN length asked", tone, tone.getNumSamples(), 44100, std::nan ("") },
    };
    for (auto& c : cases)
    {
        double start = 12.5;
        const auto excerpt = pickPreviewExcerpt (c.source, c.valid, c.rate, c.seconds, start);
        EXPECT_EQ (excerpt.getNumChannels(), 0) << c.what;
        EXPECT_EQ (excerpt.getNumSamples(), 0) << c.what;
        EXPECT_EQ (start, 12.5) << c.what;
    }
}
