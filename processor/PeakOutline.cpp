/*
 * Turns columns of peak heights into one closed, fillable shape, walking the upper edge to the
 * right and the lower edge back to the left.
 */
#include "processor/PeakOutline.h"

#include <algorithm>
#include <cmath>

namespace qorm::detail
{
juce::Path makePeakOutline (juce::Rectangle<float> bounds, const std::vector<PeakColumn>& columns)
{
    juce::Path path;
    if (columns.empty())
        return path;

    const auto centreY = bounds.getY() + bounds.getHeight() * 0.5f;
    // A height of 100 gives 24 each way; from about 283 upwards the 68 cap holds.
    const auto amplitude = std::min (bounds.getHeight() * 0.24f, 68.0f);
    // The inner max comes first so that a NaN turns into 0. A peak of 0.25 is drawn at about 0.38
    // of the amplitude.
    const auto lift = [&] (float v) { return std::pow (std::min (std::max (0.0f, v), 1.0f), 0.7f) * amplitude; };
    const auto above = [&] (float v) { return centreY - lift (v); };
    const auto below = [&] (float v) { return centreY + lift (v); };
    const auto left = bounds.getX(), right = bounds.getRight();

    path.preallocateSpace ((int) columns.size() * 6 + 16);
    // The first and last heights are carried out to the edges, as column positions may lie inside
    // them.
    path.startNewSubPath (left, above (columns.front().top));
    for (const auto& c : columns)
        path.lineTo (c.x, above (c.top));
    path.lineTo (right, above (columns.back().top));
    path.lineTo (right, below (columns.back().bottom));
    for (auto c = columns.rbegin(); c != columns.rend(); ++c)
        path.lineTo (c->x, below (c->bottom));
    path.lineTo (left, below (columns.front().bottom));
    path.closeSubPath();
    return path;
}
} // namespace qorm::detail
