#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace qorm::test
{
// The vertices of a path's first sub-path, in drawing order.
inline std::vector<juce::Point<float>> verticesOf (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath && ! points.empty())
            break;
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points.push_back ({ it.x1, it.y1 });
    }
    return points;
}

// A peak outline runs left edge, one vertex per column, right edge, then back along the
// bottom: the tops of its columns, as drawn.
struct PeakOutlineShape
{
    std::vector<juce::Point<float>> tops, bottoms;
};

inline PeakOutlineShape shapeOf (const juce::Path& path)
{
    const auto v = verticesOf (path);
    PeakOutlineShape shape;
    if (v.size() < 6)
        return shape;
    const auto columns = (v.size() - 4) / 2;
    shape.tops.assign (v.begin() + 1, v.begin() + 1 + (long) columns);
    shape.bottoms.assign (v.rbegin() + 1, v.rbegin() + 1 + (long) columns);
    return shape;
}

// Height a peak value v is drawn at above or below the centre line.
inline float drawnHeight (float v, float boundsHeight)
{
    return std::pow (v, 0.7f) * std::min (boundsHeight * 0.24f, 68.0f);
}
} // namespace qorm::test
