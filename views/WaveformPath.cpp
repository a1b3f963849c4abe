/*
 * Reduces a slice of a waveform's points to columns spread evenly over the bounds and hands them
 * to makePeakOutline for the path. Fractions choose the slice, density and width choose the column
 * count, and each column keeps the highest top and bottom of its points, so short peaks survive
 * the reduction.
 */
#include "views/WaveformPath.h"

#include "processor/PeakOutline.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
// Infinities take the fallback as well as NaN; they are not clamped to an end.
float unitOr (float value, float fallback)
{
    return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : fallback;
}
} // namespace

std::pair<juce::Colour, juce::Colour> waveformColours (float blend)
{
    const auto b = unitOr (blend, 0.0f);
    return { juce::Colour (0xffa99fc8).interpolatedWith (juce::Colour (0xff9766ff), b),
             juce::Colour (0xffbca3f1).interpolatedWith (juce::Colour (0xff32d4ff), b) };
}

juce::Path makeWaveformPath (juce::Rectangle<float> bounds, const AsyncWaveform::Result& result,
                             float density, float startFraction, float endFraction)
{
    const auto& points = result.points;
    const auto width = bounds.getWidth();
    if (! (width > 0.0f) || ! (bounds.getHeight() > 0.0f) || points.empty())
        return {};

    const auto n = (int64_t) points.size();
    const auto first = (int64_t) ((double) n * unitOr (startFraction, 0.0f));
    // Start rounds down and end rounds up, so partly covered points are included: 10 points from
    // 0.25 to 0.55 give indices 2 up to, but not including, 6.
    const auto last = std::min ((int64_t) std::ceil ((double) n * unitOr (endFraction, 1.0f)), n);
    if (last <= first)
        return {};
    const auto span = last - first;

    const auto perPixel = std::isfinite (density) ? std::max (density, 1.0f) : 1.0f;
    // Capping at span leaves no column without a point. The integer bounds below meet without gap
    // or overlap: 10 points in 4 columns split at 0, 2, 5, 7 and 10.
    auto count = std::min ((int64_t) std::ceil ((double) perPixel * width), span);
    count = std::max<int64_t> (count, 1);

    std::vector<detail::PeakColumn> columns ((size_t) count);
    const auto left = bounds.getX();
    for (int64_t k = 0; k < count; ++k)
    {
        auto& column = columns[(size_t) k];
        column.x = left + ((float) k + 0.5f) * width / (float) count;
        const auto to = first + (k + 1) * span / count;
        for (auto i = first + k * span / count; i < to; ++i)
        {
            column.top = std::max (column.top, points[(size_t) i].top);
            column.bottom = std::max (column.bottom, points[(size_t) i].bottom);
        }
    }
    return detail::makePeakOutline (bounds, columns);
}
} // namespace qorm
