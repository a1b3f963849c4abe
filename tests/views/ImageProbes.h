#pragma once

#include "views/WaveformPath.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>

namespace qorm::test
{
// Pixel probes of the views' rendering tests.
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

#define EXPECT_COLOUR_NEAR(actual, expected, tolerance)                                                     \
    EXPECT_LE (::qorm::test::channelDistance ((actual), (expected)), (tolerance))                            \
        << "got " << (actual).toDisplayString (true) << ", expected " << (expected).toDisplayString (true)

// Pixels that differ between two images inside area.
inline int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

// The colour of a waveform's horizontal gradient for the blend at x.
inline juce::Colour gradientAt (float blend, float from, float to, float x)
{
    const auto [left, right] = waveformColours (blend);
    return left.interpolatedWith (right, (x - from) / (to - from));
}
} // namespace qorm::test
