/*
 * Checks how audio blocks become pairs of peaks and how those pairs are drawn as an outline. Each
 * test sizes a strip, feeds it blocks from blockOf and reads back either single pairs or the
 * vertices of the drawn path, whose expected heights come from drawnHeight. Two further tests
 * cover the recording side: one counts heap use while blocks are added, the other reads the strip
 * while a second thread fills it.
 */
#include "processor/PeakStrip.h"
#include "tests/support/AllocationCounter.h"
#include "tests/views/PathShape.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace qorm
{
namespace
{
constexpr double rate = 48000.0;

// The capacity is a multiple of the finest resolution, so a point covers 256 samples: 8 points
// make room for 2048.
void prepare (PeakStrip& strip, int points)
{
    strip.prepare ((int64_t) points * PeakStrip::minSamplesPerPoint, rate);
}

// Two channels; the value of sample i comes from the callback.
template <typename Value>
juce::AudioBuffer<float> blockOf (int n, Value value)
{
    // Channel 1 is the negated half of channel 0, which tells the ends of a pair apart: 0.5 gives
    // top 0.5 and bottom 0.25, while -0.75 gives top 0.375 and bottom 0.75.
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        b.setSample (0, i, value (i));
        b.setSample (1, i, -0.5f * value (i));
    }
    return b;
}

void expectPair (const PeakStrip& strip, int index, float top, float bottom)
{
    EXPECT_FLOAT_EQ (strip.point (index).top, top) << "point " << index;
    EXPECT_FLOAT_EQ (strip.point (index).bottom, bottom) << "point " << index;
}

TEST (PeakStrip, TheUnfinishedPointIsWrittenEveryBlockAndCompletedByTheNext)
{
    PeakStrip strip;
    prepare (strip, 8);
    ASSERT_EQ (strip.getSamplesPerPoint(), 256);
    // 256 samples fill point 0 and the other 44 open point 1, whose pair can be read before it is
    // complete.
    strip.addBlock (blockOf (300, [] (int i) { return i < 256 ? 0.5f : 0.25f; }), 300);
    EXPECT_EQ (strip.getPublishedCount(), 300);
    expectPair (strip, 0, 0.5f, 0.25f);
    expectPair (strip, 1, 0.25f, 0.125f);
    expectPair (strip, 2, 0.0f, 0.0f);

    // These 212 samples complete point 1 (44 + 212 = 256). Each end keeps its maximum, so the
    // single -0.75 raises the pair from 0.25 and 0.125 to 0.375 and 0.75.
    strip.addBlock (blockOf (212, [] (int i) { return i == 100 ? -0.75f : 0.1f; }), 212);
    EXPECT_EQ (strip.getPublishedCount(), 512);
    expectPair (strip, 1, 0.375f, 0.75f);

    // A new point starts from zero rather than from the previous point's peaks.
    strip.addBlock (blockOf (1, [] (int) { return 0.01f; }), 1);
    expectPair (strip, 2, 0.01f, 0.005f);
}

TEST (PeakStrip, SamplesAreClampedSkippedWhenNotFiniteAndIgnoredOnceFull)
{
    PeakStrip strip;
    prepare (strip, 2);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // Scaling by -0.5 leaves NaN and infinity non-finite, so both channels carry them. An infinity
    // that was clamped instead of skipped would show up as 1.
    strip.addBlock (blockOf (256, [&] (int i) { return i == 0 ? 0.3f : i == 1 ? nan : i == 2 ? inf : i == 3 ? -inf : 0.0f; }), 256);
    expectPair (strip, 0, 0.3f, 0.15f);

    // Channel 0 goes to -2 and channel 1 to +1: both ends clamp at 1.
    strip.addBlock (blockOf (300, [] (int) { return -2.0f; }), 300);
    // Only 256 of the 300 samples still fit; the last 44 are dropped.
    EXPECT_EQ (strip.getPublishedCount(), 512);
    expectPair (strip, 1, 1.0f, 1.0f);
    strip.addBlock (blockOf (64, [] (int) { return 0.1f; }), 64);
    EXPECT_EQ (strip.getPublishedCount(), 512);
    expectPair (strip, 1, 1.0f, 1.0f);

    // A count beyond the block and a block without channels are both harmless.
    PeakStrip other;
    prepare (other, 4);
    other.addBlock (blockOf (10, [] (int) { return 0.2f; }), 1000);
    EXPECT_EQ (other.getPublishedCount(), 10);
    other.addBlock (juce::AudioBuffer<float>(), 10);
    EXPECT_EQ (other.getPublishedCount(), 10);

    other.resetCounters();
    EXPECT_EQ (other.getPublishedCount(), 0);
    expectPair (other, 0, 0.0f, 0.0f);
}

TEST (PeakStrip, PathFollowsTheRecordingAndIsFlatPastItsEnd)
{
    PeakStrip strip;
    prepare (strip, 16);
    // Four points, one per pixel: two loud, two quiet.
    strip.addBlock (blockOf (1024, [] (int i) { return i < 512 ? 0.8f : 0.2f; }), 1024);
    // Four pixels over 1024 samples give each column exactly one point, so no column mixes loud
    // and quiet. The centre line is at y = 50.
    const juce::Rectangle<float> bounds (10.0f, 0.0f, 4.0f, 100.0f);
    const auto seconds = 1024.0 / rate;

    const auto shape = test::shapeOf (strip.makePath (bounds, 0.0, seconds, 0.0));
    ASSERT_EQ (shape.tops.size(), 4u);
    for (int k = 0; k < 4; ++k)
    {
        const auto expected = k < 2 ? 0.8f : 0.2f;
        // For 0.8 this is 0.8^0.7 * 24, about 20.5 px.
        EXPECT_NEAR (50.0f - shape.tops[(size_t) k].y, test::drawnHeight (expected, 100.0f), 1e-3f) << k;
        EXPECT_NEAR (shape.bottoms[(size_t) k].y - 50.0f, test::drawnHeight (expected * 0.5f, 100.0f), 1e-3f) << k;
        EXPECT_FLOAT_EQ (shape.tops[(size_t) k].x, 10.5f + (float) k);
    }

    // Past the recorded length, even inside the unfinished point's span.
    strip.addBlock (blockOf (100, [] (int) { return 0.6f; }), 100);
    // 1124 samples are recorded, so the first start is the first sample without data, although
    // point 4 spans 1024 to 1279. The second, sample 96000, is far beyond the capacity of 4096.
    for (const auto from : { 1124.0 / rate, 2.0 })
    {
        const auto flat = test::shapeOf (strip.makePath (bounds, from, from + seconds, 0.0));
        ASSERT_FALSE (flat.tops.empty());
        for (const auto& p : flat.tops)
            EXPECT_FLOAT_EQ (p.y, 50.0f) << from;
    }
}

TEST (PeakStrip, PathColumnsWidenPast4096PixelsAndUnusableBoundsGiveNothing)
{
    PeakStrip strip;
    prepare (strip, 64);
    strip.addBlock (blockOf (4096, [] (int) { return 0.5f; }), 4096);

    struct Case
    {
        float left, width;
        size_t columns;
        float columnWidth;
    };
    // Columns lie on a grid of multiples of their width. With 2 px columns 4097 px need ceil (4097
    // / 2) = 2049. From 4 to 9004 the 3 px grid runs from 3 to 9006, hence 3001 columns and not
    // 3000.
    for (const auto& c : { Case { 0.0f, 4096.0f, 4096, 1.0f }, Case { 0.0f, 4097.0f, 2049, 2.0f },
                           Case { 4.0f, 9000.0f, 3001, 3.0f }, Case { 0.5f, 3.0f, 4, 1.0f } })
    {
        const auto shape = test::shapeOf (strip.makePath ({ c.left, 0.0f, c.width, 50.0f }, 0.0, 1.0, 0.0));
        ASSERT_EQ (shape.tops.size(), c.columns) << c.width;
        if (c.columns > 2)
        {
            EXPECT_FLOAT_EQ (shape.tops[2].x - shape.tops[1].x, c.columnWidth) << c.width;
        }
        // Column centres stay inside the bounds, also where the aligned grid sticks out.
        EXPECT_GE (shape.tops.front().x, c.left);
        // In the 9000 px case the last grid column has its middle at 9004.5, so its vertex must be
        // pulled back to 9004 or less.
        EXPECT_LE (shape.tops.back().x, c.left + c.width);
    }

    EXPECT_TRUE (strip.makePath ({ 0, 0, 0, 10 }, 0.0, 1.0, 0.0).isEmpty());
    EXPECT_TRUE (strip.makePath ({ 0, 0, 10, 0 }, 0.0, 1.0, 0.0).isEmpty());
    EXPECT_TRUE (strip.makePath ({ 0, 0, 10, 10 }, 1.0, 1.0, 0.0).isEmpty());
    EXPECT_EQ (test::shapeOf (PeakStrip().makePath ({ 0, 0, 10, 10 }, 0.0, 1.0, 0.0)).tops.size(), 10u)
        << "an unprepared strip draws a flat line";
}

TEST (PeakStrip, AddingABlockNeverTouchesTheHeap)
{
    PeakStrip strip;
    strip.prepare ((int64_t) rate * 90, rate);
    for (const int n : { 1, 64, 512, 4096 })
    {
        const auto block = blockOf (n, [] (int i) { return std::sin ((float) i * 0.01f); });
        // Counting starts after the block is built, because the block's own buffer comes from the
        // heap.
        test::ScopedAllocationCount count;
        for (int repeat = 0; repeat < 8; ++repeat)
            strip.addBlock (block, n);
        EXPECT_EQ (count.allocations(), 0u) << n;
        EXPECT_EQ (count.deallocations(), 0u) << n;
    }
}

// The message thread draws while the audio thread records.
TEST (PeakStrip, ReadersSeeOnlyWrittenPairsWhileTheStripGrows)
{
    constexpr int points = 2000;
    PeakStrip strip;
    prepare (strip, points);
    // Every sample of point i has the same value, so a partly filled point already
    // holds its final pair: anything else read is torn or unwritten.
    const auto valueOf = [] (int point) { return (float) (point % 100 + 1) / 128.0f; };
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 100);
        int64_t at = 0;
        while (at < (int64_t) points * 256)
        {
            for (int i = 0; i < 100; ++i)
            {
                // 100 does not divide 256, so some blocks cross from one point into the next and
                // carry two values.
                const auto v = valueOf ((int) ((at + i) / 256));
                block.setSample (0, i, v);
                block.setSample (1, i, -0.5f * v);
            }
            strip.addBlock (block, 100);
            at += 100;
            std::this_thread::yield();   // let the reader in between blocks
        }
        done = true;
    });

    int lastCount = 0, bad = 0, wentBack = 0, reads = 0;
    while (! done.load())
    {
        ++reads;
        // The count is read before the pairs: whatever it covers must already be written by then.
        const auto count = strip.getPublishedCount();
        wentBack += count < lastCount;
        lastCount = count;
        // Rounds up to include the unfinished point: 300 samples reach 2 points.
        const auto reached = (count + 255) / 256;
        for (int i = 0; i < reached; ++i)
        {
            const auto pair = strip.point (i);
            // Multiples of 1/128 and their halves are exact in float, so != is reliable. No
            // expected value is 0, so an unwritten pair counts as bad.
            bad += pair.top != valueOf (i) || pair.bottom != 0.5f * valueOf (i);
        }
        (void) strip.makePath ({ 0, 0, 800, 100 }, 0.0, strip.getRecordedSeconds() + 0.01, 0.0);
    }
    audio.join();
    EXPECT_GT (reads, 1);
    EXPECT_EQ (wentBack, 0);
    EXPECT_EQ (bad, 0);
    EXPECT_EQ (strip.getPublishedCount(), points * 256);
    EXPECT_DOUBLE_EQ (strip.getRecordedSeconds(), points * 256 / rate);
}
} // namespace
} // namespace qorm
