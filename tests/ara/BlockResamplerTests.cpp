/*
 * Feeds known signals through the r8brain block resampler and checks how many samples it writes,
 * what it pads, how close the result is to an ideal sine, and how it cleans up after a throw. sine
 * makes both the input and the ideal output. drive runs a fresh resampler and returns its output
 * with a guard sample behind it. Tests about reuse or exceptions hold their own resampler, because
 * its state between calls is what they look at.
 */
#include "platform/Resampler.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace qorm
{
namespace
{
// The phase is computed from the index in double precision and not added up step by step, so a
// long signal does not drift.
std::vector<float> sine (int length, double rate, double hz, float level)
{
    std::vector<float> s ((size_t) length);
    for (int i = 0; i < length; ++i)
        s[(size_t) i] = level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate);
    return s;
}

// The buffer starts at 123, which a signal of level 0.5 does not reach, so an unwritten sample
// stays recognisable. The result is one element longer than outLength; drop the last one before
// comparing whole vectors.
std::vector<float> drive (double from, double to, int maxBlock, const std::vector<float>& input, int outLength)
{
    R8brainResampler resampler (from, to, maxBlock);
    std::vector<float> out ((size_t) std::max (0, outLength) + 1, 123.0f);   // one guard sample past the end
    resampleWithR8brain (resampler, input.data(), (int) input.size(), out.data(), outLength);
    return out;
}

TEST (BlockResampler, WritesExactlyTheAskedCount)
{
    struct Case
    {
        double from, to;
        int inLength, maxBlock, outLength;
    };
    // The last two rows ask for just what the rates give: 3000 * 8000 / 96000 = 250 and 10 *
    // 192000 / 8000 = 240. The 1000-sample row gives about 1088 of the 5000 asked.
    const Case cases[] = {
        { 44100, 48000, 44100, 4096, 48000 },
        { 48000, 44100, 48000, 4096, 44100 },
        { 44100, 48000, 44100, 44100, 48000 },
        { 44100, 48000, 1000, 4096, 5000 },   // far more than the input makes: the flush pads
        { 96000, 8000, 3000, 64, 250 },
        { 8000, 192000, 10, 7, 240 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to) + ", block " + juce::String (c.maxBlock));
        const auto out = drive (c.from, c.to, c.maxBlock, sine (c.inLength, c.from, 440.0, 0.5f), c.outLength);
        EXPECT_EQ (out[(size_t) c.outLength], 123.0f) << "nothing past the asked count";
        EXPECT_NE (out[(size_t) c.outLength - 1], 123.0f);
        for (int i = 0; i < c.outLength; ++i)
            ASSERT_TRUE (std::isfinite (out[(size_t) i]));
    }
}

TEST (BlockResampler, EmptyInputGivesZerosAndNoOutputWritesNothing)
{
    const auto zeros = drive (44100, 48000, 4096, {}, 10000);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ (zeros[(size_t) i], 0.0f) << i;
    EXPECT_EQ (zeros[10000], 123.0f);

    // One float is enough as the output here, since a count of zero or less must not touch it.
    for (int outLength : { 0, -5 })
    {
        R8brainResampler resampler (44100, 48000, 256);
        const auto input = sine (1000, 44100, 440.0, 0.5f);
        float guard = 123.0f;
        resampleWithR8brain (resampler, input.data(), 1000, &guard, outLength);
        EXPECT_EQ (guard, 123.0f);
    }
}

// Block size, reuse and the throw path must not change what comes out or leak.
TEST (BlockResampler, BlockSizeAndReuseNeverChangeTheOutput)
{
    const auto input = sine (44100, 44100, 1000.0, 0.5f);
    const auto whole = drive (44100, 48000, 44100, input, 48000);
    const auto blocks = drive (44100, 48000, 4096, input, 48000);
    for (int i = 0; i < 48000; ++i)
        ASSERT_NEAR (blocks[(size_t) i], whole[(size_t) i], 1.0e-6f) << i;

    // The routine leaves the resampler cleared: the next channel starts fresh.
    R8brainResampler resampler (44100, 48000, 4096);
    std::vector<float> first (48000), second (48000);
    resampleWithR8brain (resampler, input.data(), 44100, first.data(), 48000);
    resampleWithR8brain (resampler, input.data(), 44100, second.data(), 48000);
    EXPECT_EQ (first, second);
    // blocks still carries its guard sample, so the copy stops one before the end. Block size and
    // input are the same, so equality is exact here.
    EXPECT_EQ (first, std::vector<float> (blocks.begin(), blocks.end() - 1));
}

TEST (BlockResampler, KeepsASineInTuneAndLevel)
{
    for (auto [from, to] : { std::pair { 44100.0, 48000.0 }, std::pair { 48000.0, 44100.0 } })
    {
        SCOPED_TRACE (juce::String (from) + " -> " + juce::String (to));
        const auto out = drive (from, to, 4096, sine ((int) from, from, 1000.0, 0.5f), (int) to);
        const auto ideal = sine ((int) to, to, 1000.0, 0.5f);
        double worst = 0.0;
        // Skips 5 percent at both ends, 2400 samples at 48000, because the sine starts and stops
        // abruptly there and the filter cannot match the ideal.
        for (int i = (int) (to * 0.05); i < (int) (to * 0.95); ++i)
            worst = std::max (worst, (double) std::abs (out[(size_t) i] - ideal[(size_t) i]));
        EXPECT_LT (worst, 1.0e-4);
    }
}

struct ThrowingResampler : R8brainResampler
{
    ThrowingResampler() : R8brainResampler (44100, 48000, 512) {}

    int process (double* ip, int l, double*& op) override
    {
        // True for one call only, so the same object works normally when it is used again. 4000
        // samples in blocks of 512 need eight blocks, so the third is in the middle of the input.
        if (++calls == 3)
            throw std::runtime_error ("filter failed");
        return R8brainResampler::process (ip, l, op);
    }
    void clear() override
    {
        ++clears;
        R8brainResampler::clear();
    }

    int calls = 0, clears = 0;
};

TEST (BlockResampler, AThrowReleasesTheScratchAndClearsTheResampler)
{
    ThrowingResampler resampler;
    const auto input = sine (4000, 44100, 440.0, 0.5f);
    std::vector<float> out (4400);
    {
        const test::ScopedAllocationCount count;
        EXPECT_THROW (resampleWithR8brain (resampler, input.data(), 4000, out.data(), 4400), std::runtime_error);
        // Only a lower bound, because making the exception may allocate too. Equal counts show
        // that the scratch was freed during unwinding.
        EXPECT_GE (count.allocations(), 1u);
        EXPECT_EQ (count.allocations(), count.deallocations());
    }
    EXPECT_EQ (resampler.clears, 1);

    const test::ScopedAllocationCount count;
    resampleWithR8brain (resampler, input.data(), 4000, out.data(), 4400);
    EXPECT_EQ (count.allocations(), 1u) << "one scratch block per call";
    EXPECT_EQ (count.deallocations(), 1u);
}
} // namespace
} // namespace qorm
