#include "processor/PeakStrip.h"

#include <cmath>

namespace qorm
{
void PeakStrip::prepare (int64_t capacity, double rate)
{
    const auto perPoint = std::max<int64_t> (minSamplesPerPoint, (std::max<int64_t> (capacity, 0) + maxPoints - 1) / maxPoints);
    const auto count = (int) ((std::max<int64_t> (capacity, 0) + perPoint - 1) / perPoint);
    if (count != pointCapacity || points == nullptr)
    {
        points = std::make_unique<std::atomic<float>[]> ((size_t) std::max (count, 1) * 2);
        pointCapacity = count;
    }
    for (int i = 0; i < std::max (count, 1) * 2; ++i)
        points[(size_t) i].store (0.0f, std::memory_order_relaxed);
    samplesPerPoint = (int) perPoint;
    sampleRate = rate;
    resetCounters();
}

void PeakStrip::resetCounters() noexcept
{
    filledPoints.store (0);
    sampleCounter = 0;
    runningMax = runningMin = 0.0f;
}

void PeakStrip::feed (const juce::AudioBuffer<float>& block, int count) noexcept
{
    if (points == nullptr)
        return;
    count = juce::jlimit (0, block.getNumSamples(), count);
    const auto channels = block.getNumChannels();
    for (int i = 0; i < count; ++i)
    {
        const auto filled = filledPoints.load (std::memory_order_relaxed);
        if (filled >= pointCapacity)
            return;
        for (int c = 0; c < channels; ++c)
        {
            const auto v = block.getSample (c, i);
            if (std::isfinite (v))
            {
                runningMax = std::max (runningMax, v);
                runningMin = std::min (runningMin, v);
            }
        }
        if (++sampleCounter >= samplesPerPoint)
        {
            points[(size_t) filled * 2].store (runningMax, std::memory_order_relaxed);
            points[(size_t) filled * 2 + 1].store (runningMin, std::memory_order_relaxed);
            filledPoints.store (filled + 1, std::memory_order_release);
            sampleCounter = 0;
            runningMax = runningMin = 0.0f;
        }
    }
}

std::pair<float, float> PeakStrip::point (int index) const noexcept
{
    if (points == nullptr || index < 0 || index >= filledPoints.load (std::memory_order_acquire))
        return { 0.0f, 0.0f };
    return { points[(size_t) index * 2].load (std::memory_order_relaxed), points[(size_t) index * 2 + 1].load (std::memory_order_relaxed) };
}
} // namespace qorm
