/*
 * Gathers a growing recording into peak pairs and draws any time range of it. The audio thread
 * folds samples into a running pair, stores it in the points array and then publishes the new
 * sample count. Readers load that count first and use only points it has reached, so no lock is
 * needed. Storage has to be prepared before a take, because adding a block never allocates and
 * drops what does not fit.
 */
#include "processor/PeakStrip.h"

#include "processor/PeakOutline.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qorm
{
namespace
{
// Peak views never draw more columns than this, whatever the width.
constexpr float maxColumns = 4096.0f;
} // namespace

void PeakStrip::prepare (int64_t capacity, double rate)
{
    capacity = std::max<int64_t> (capacity, 0);
    // Rounded up so that the points never exceed pointLimit. Up to 67108864 samples the minimum of
    // 256 holds; 100000000 samples need 382 per point, which gives 261781 points.
    const auto perPoint = std::max<int64_t> (minSamplesPerPoint, (capacity + pointLimit - 1) / pointLimit);
    const auto count = (int) ((capacity + perPoint - 1) / perPoint);
    // The null test matters for a first call with capacity 0, where count already equals
    // maxPoints. At least one pair is allocated even then.
    if (count != maxPoints || points == nullptr)
    {
        points = std::make_unique<std::atomic<float>[]> ((size_t) std::max (count, 1) * 2);
        maxPoints = count;
    }
    for (int i = 0; i < std::max (count, 1) * 2; ++i)
        points[(size_t) i].store (0.0f, std::memory_order_relaxed);
    samplesPerPoint = (int) perPoint;
    sampleRate = rate;
    resetCounters();
}

void PeakStrip::resetCounters() noexcept
{
    sampleCount = 0;
    runningTop = runningBottom = 0.0f;
    // Once this reads 0, point() returns zeros whatever the array still holds, so old points need
    // no clearing here.
    publishedCount.store (0, std::memory_order_release);
}

void PeakStrip::addBlock (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto channels = buffer.getNumChannels();
    if (points == nullptr || channels == 0)
        return;

    const auto n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    const auto* const* in = buffer.getArrayOfReadPointers();
    // Whole points, so this may be slightly more than the capacity asked for. Samples beyond it
    // are ignored.
    const auto capacity = (int64_t) maxPoints * samplesPerPoint;

    // A point at a time: the run is the rest of the block or of the current point.
    int s = 0;
    while (s < n && sampleCount < capacity)
    {
        const auto within = sampleCount % samplesPerPoint;
        if (within == 0)
            runningTop = runningBottom = 0.0f;
        // With 256 samples per point and 100 already counted, a block of 512 is taken in runs of
        // 156, 256 and 100.
        const auto run = std::min (n - s, samplesPerPoint - within);
        auto top = runningTop, bottom = runningBottom;
        for (int c = 0; c < channels; ++c)
        {
            const auto* x = in[c] + s;
            for (int i = 0; i < run; ++i)
            {
                // An infinite sample would otherwise be clamped to 1 and pin the whole point at
                // full scale.
                if (! std::isfinite (x[i]))
                    continue;
                top = std::max (top, std::min (x[i], 1.0f));
                // Both values start at 0 and only rise, so a point with no negative sample keeps a
                // bottom of 0.
                bottom = std::max (bottom, std::min (-x[i], 1.0f));
            }
        }
        runningTop = top;
        runningBottom = bottom;

        const auto index = sampleCount / samplesPerPoint;
        sampleCount += run;
        s += run;
        // The running pair survives the end of the block, so the next block overwrites an
        // unfinished point with values at least as large.
        if (sampleCount % samplesPerPoint == 0 || s == n)
        {
            points[(size_t) index * 2].store (runningTop, std::memory_order_relaxed);
            points[(size_t) index * 2 + 1].store (runningBottom, std::memory_order_relaxed);
        }
    }
    // Must follow the point stores: the release pairs with the acquire in getPublishedCount(), so
    // a reader that sees this count also sees the points behind it.
    publishedCount.store (sampleCount, std::memory_order_release);
}

double PeakStrip::getRecordedSeconds() const noexcept
{
    return sampleRate > 0.0 ? getPublishedCount() / sampleRate : 0.0;
}

PeakStrip::Pair PeakStrip::point (int index) const noexcept
{
    const auto published = getPublishedCount();
    if (points == nullptr || index < 0 || index >= maxPoints
        || (int64_t) index * samplesPerPoint >= published)
        return {};
    return { points[(size_t) index * 2].load (std::memory_order_relaxed),
             points[(size_t) index * 2 + 1].load (std::memory_order_relaxed) };
}

// Does no checks of its own: the caller must have points and keep the range within 0..maxPoints.
// An empty range gives zeros.
PeakStrip::Pair PeakStrip::maximumOver (int from, int to) const noexcept
{
    Pair pair;
    for (int i = from; i < to; ++i)
    {
        pair.top = std::max (pair.top, points[(size_t) i * 2].load (std::memory_order_relaxed));
        pair.bottom = std::max (pair.bottom, points[(size_t) i * 2 + 1].load (std::memory_order_relaxed));
    }
    return pair;
}

juce::Path PeakStrip::makePath (juce::Rectangle<float> bounds, double startSeconds, double endSeconds,
                                double secondsPerPixel) const
{
    const auto width = bounds.getWidth();
    // Written as negated comparisons so that a NaN size is turned away too.
    if (! (width > 0.0f) || ! (bounds.getHeight() > 0.0f) || ! std::isfinite (startSeconds)
        || ! std::isfinite (endSeconds) || startSeconds >= endSeconds)
        return {};

    // Columns are whole units wide: a width of 10000 gives 10000 / 4096 = 2.44, rounded up to 3.
    const auto w = std::max (std::ceil (width / maxColumns), 1.0f);
    const auto left = bounds.getX(), right = bounds.getRight();
    // Column edges sit on multiples of w rather than on the left edge, so they keep their places
    // when bounds starts elsewhere. With left 10 and w 3 the grid starts at 9, and the first
    // column is cut to 10..12.
    const auto alignedLeft = std::floor (left / w) * w;
    const auto count = (int) std::ceil ((right - alignedLeft) / w);
    const auto perPixel = secondsPerPixel > 0.0 ? secondsPerPixel : (endSeconds - startSeconds) / width;
    const bool readable = points != nullptr && sampleRate > 0.0;

    std::vector<detail::PeakColumn> columns ((size_t) std::max (count, 0));
    for (int k = 0; k < count; ++k)
    {
        const auto x0 = std::max (alignedLeft + (float) k * w, left);
        const auto x1 = std::min (alignedLeft + (float) (k + 1) * w, right);
        const auto t0 = (x0 - left) * perPixel + startSeconds;
        const auto t1 = (x1 - left) * perPixel + startSeconds;
        auto& column = columns[(size_t) k];
        column.x = juce::jlimit (left, right, alignedLeft + ((float) k + 0.5f) * w);

        const auto published = (double) getPublishedCount();
        // A skipped column keeps zero heights and is drawn on the centre line.
        if (! readable || published <= 0.0 || ! (t0 < t1))
            continue;
        const auto a = juce::jlimit (0.0, published, sampleRate * t0);
        const auto b = juce::jlimit (0.0, published, sampleRate * t1);
        // A column past the recorded end covers no sample, so it stays flat rather
        // than repeating the last unfinished point.
        if (! (a < b))
            continue;
        // Widened outwards to whole points: at 256 per point, samples 300 to 700 read points 1 and
        // 2.
        const auto from = (int) std::floor (a / samplesPerPoint);
        const auto to = (int) std::min<double> (std::ceil (b / samplesPerPoint), maxPoints);
        const auto pair = maximumOver (from, to);
        column.top = pair.top;
        column.bottom = pair.bottom;
    }
    return detail::makePeakOutline (bounds, columns);
}
} // namespace qorm
