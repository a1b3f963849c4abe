/*
 * Checks applyTimingVariation, which delays a take by a drifting amount around a timing in
 * milliseconds: which input passes unchanged or gives an empty buffer, how long the output gets,
 * how far sound moves, whether the drift repeats and how peaks are limited. The signals are built
 * in memory, and results that should repeat are compared sample by sample.
 */
#include "processor/TimingVariation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qorm
{
namespace
{
std::vector<float> sine (int count, double rate = 48000.0)
{
    std::vector<float> s ((size_t) count);
    for (int i = 0; i < count; ++i)
        s[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate);
    return s;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Sizes are compared first so that b is not read past its end. Reading channel 0 is enough for
    // the mono output.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample (0, i) != b.getSample (0, i))
            return false;
    return true;
}

TEST (TimingVariation, WithoutTimingTheTakeComesBackUnchanged)
{
    const auto input = sine (1000);
    // NaN is tried because it fails every ordered comparison, so a plain test for timing <= 0
    // would let it through.
    for (const float timing : { 0.0f, -3.0f, std::nanf ("") })
    {
        const auto out = applyTimingVariation (input.data(), 1000, 48000.0, timing);
        ASSERT_EQ (out.getNumChannels(), 1);
        ASSERT_EQ (out.getNumSamples(), 1000);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (out.getSample (0, i), input[(size_t) i]) << timing;
    }
}

TEST (TimingVariation, UnusableInputGivesAnEmptyBuffer)
{
    const auto input = sine (10);
    EXPECT_EQ (applyTimingVariation (nullptr, 10, 48000.0, 10.0f).getNumSamples(), 0);
    EXPECT_EQ (applyTimingVariation (input.data(), 0, 48000.0, 10.0f).getNumChannels(), 0);
    EXPECT_EQ (applyTimingVariation (input.data(), 10, 0.0, 10.0f).getNumSamples(), 0);
    EXPECT_EQ (applyTimingVariation (input.data(), 10, std::nan (""), 10.0f).getNumSamples(), 0);
}

TEST (TimingVariation, TailFitsTheDeepestDelayAndTimingIsCappedAtFifty)
{
    const auto input = sine (48000);
    const auto at50 = applyTimingVariation (input.data(), 48000, 48000.0, 50.0f);
    // The delay can reach 5.4 % above the setting: 50 x 1.054 = 52.7 ms, or 2529.6 samples,
    // rounded up to 2530.
    EXPECT_EQ (at50.getNumSamples(), 48000 + 2530 + 4);   // ceil (52.7 ms x 48) + 4
    EXPECT_TRUE (sameSamples (at50, applyTimingVariation (input.data(), 48000, 48000.0, 80.0f)));
}

TEST (TimingVariation, DelaysByAboutTheTimingInMilliseconds)
{
    // An impulse comes out after timing ms, give or take the 5.4 % wander.
    std::vector<float> impulse (48000, 0.0f);
    impulse[1000] = 1.0f;
    const auto out = applyTimingVariation (impulse.data(), 48000, 48000.0, 10.0f);
    int peakAt = 0;
    for (int i = 0; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i)) > std::abs (out.getSample (0, peakAt)))
            peakAt = i;
    // 10 ms are 480 samples and 5.4 % of that is 25.9, so 27 leaves about one sample for rounding.
    EXPECT_NEAR (peakAt - 1000, 480, 27);
}

TEST (TimingVariation, SameAudioSameDriftAndTheAudioSeedsIt)
{
    auto input = sine (4096);
    const auto first = applyTimingVariation (input.data(), 4096, 48000.0, 30.0f);
    EXPECT_TRUE (sameSamples (first, applyTimingVariation (input.data(), 4096, 48000.0, 30.0f)));

    input[0] += 1.0e-3f;   // index 0 is always among the hashed samples
    const auto changed = applyTimingVariation (input.data(), 4096, 48000.0, 30.0f);
    bool differsLater = false;
    // Sample 0 comes out after at most 30 x 1.054 ms, about 1518 samples. Starting at 2000 leaves
    // its own change out, so a difference here means the drift itself is another one.
    for (int i = 2000; i < 4096; ++i)
        differsLater = differsLater || changed.getSample (0, i) != first.getSample (0, i);
    EXPECT_TRUE (differsLater);
}

TEST (TimingVariation, LoudOutputIsScaledJustBelowFullScale)
{
    std::vector<float> loud (9600, 1.3f);
    const auto out = applyTimingVariation (loud.data(), 9600, 48000.0, 5.0f);
    // The input peaks at 1.3; the expected peak is 1 - 1/32768.
    EXPECT_NEAR (out.getMagnitude (0, 0, out.getNumSamples()), 0.999969482421875f, 1.0e-6f);
}
} // namespace
} // namespace qorm
