/*
 * Feeds short blocks to the limiter and checks the gain it applies, sample by sample and the same
 * for both channels. Peaks pass a soft knee that ends at a ceiling of -1 dB, samples that are not
 * finite become zero, and the gain drops at once but recovers exponentially. That gain carries
 * over from one process call to the next, so a limiter is prepared before use and made anew for
 * each case.
 */
#include "timeline/PeakLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qorm;

namespace
{
// The sign alternates and the second channel is half as loud, so the first channel sets the peak
// and a gain worked out per channel would give different results.
juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
{
    juce::AudioBuffer<float> block (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            block.setSample (c, i, (i % 2 == 0 ? value : -value) * (c == 0 ? 1.0f : 0.5f));
    return block;
}
} // namespace

TEST (PeakLimiter, KeepsPeaksUnderMinusOneDecibel)
{
    const struct
    {
        float peak;
        float expected;
    } cases[] = {
        { 0.79f, 0.79f },             // under the knee: untouched
        { 1.0f, 0.8912509f },
        { 2.0f, 0.8912509f },
        { 100.0f, 0.8912509f },
        { 0.9f, (float) (0.9 * std::pow (10.0, -std::pow (20.0 * std::log10 ((double) 0.9f) + 2.0, 2.0) / 80.0)) },
    };
    for (const auto& c : cases)
    {
        PeakLimiter limiter;
        limiter.prepare (48000.0);
        // One sample per block leaves no room for release, so the output shows the gain of the
        // attack alone.
        auto block = constantBlock (2, 1, c.peak);
        limiter.process (block);
        EXPECT_FLOAT_EQ (block.getSample (0, 0), c.expected) << c.peak;
        EXPECT_FLOAT_EQ (block.getSample (1, 0), c.expected * 0.5f) << "both channels take the same gain";
    }

    PeakLimiter limiter;
    limiter.prepare (48000.0);
    auto quiet = constantBlock (2, 512, 0.79f);
    const auto original = quiet;
    limiter.process (quiet);
    // Exact equality, because quiet audio must come through unaltered and not merely close.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (quiet.getSample (0, i), original.getSample (0, i));
}

TEST (PeakLimiter, ReplacesInvalidSamplesBySilence)
{
    PeakLimiter limiter;
    limiter.prepare (44100.0);
    // The buffer starts out with undefined contents, so all six samples are set.
    juce::AudioBuffer<float> block (2, 3);
    block.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    block.setSample (1, 0, 0.5f);
    block.setSample (0, 1, std::numeric_limits<float>::infinity());
    block.setSample (1, 1, -std::numeric_limits<float>::infinity());
    block.setSample (0, 2, 0.25f);
    block.setSample (1, 2, std::numeric_limits<float>::quiet_NaN());
    limiter.process (block);

    EXPECT_EQ (block.getSample (0, 0), 0.0f);
    EXPECT_EQ (block.getSample (1, 0), 0.5f);   // the invalid sample does not pull its neighbour down
    EXPECT_EQ (block.getSample (0, 1), 0.0f);
    EXPECT_EQ (block.getSample (1, 1), 0.0f);
    EXPECT_EQ (block.getSample (0, 2), 0.25f);
    EXPECT_EQ (block.getSample (1, 2), 0.0f);
}

TEST (PeakLimiter, ReleasesTowardsUnityOver80ms)
{
    for (const auto rate : { 44100.0, 48000.0, 0.0 })   // 0: unusable, taken as 44100
    {
        PeakLimiter limiter;
        limiter.prepare (rate);
        // The distance to unity shrinks by this factor on each sample. After 0.08 s, 3528 samples
        // at 44100, it has fallen to 1/e.
        const auto coefficient = std::exp (-1.0 / ((rate > 0.0 ? rate : 44100.0) * 0.08));

        auto spike = constantBlock (1, 1, 2.0f);
        limiter.process (spike);
        const auto attacked = 0.8912509f / 2.0;
        EXPECT_DOUBLE_EQ (limiter.currentGain(), attacked);

        // 0.1 is far below the knee, so the gain heads for 1.0 throughout.
        auto after = constantBlock (1, 8000, 0.1f);
        limiter.process (after);
        for (const auto k : { 1, 100, 3528, 7999 })
        {
            // Sample k - 1 has had k release steps. At 44100 and k = 3528 the gain is 1 - 0.554 *
            // 0.368, about 0.796.
            const auto expected = 1.0 - (1.0 - attacked) * std::pow (coefficient, k);
            EXPECT_NEAR (std::abs (after.getSample (0, k - 1)), 0.1 * expected, 1e-6) << rate << " " << k;
        }

        limiter.resetGain();
        EXPECT_EQ (limiter.currentGain(), 1.0);
    }
}
