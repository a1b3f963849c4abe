/*
 * Turns the view's size, time range and scroll position into lane, row and clip rectangles, and
 * converts between seconds and pixels. The rectangles build on laneWidth and contentArea, which
 * stop at zero in a tiny view. Nothing is cached, so a changed field takes effect at the next
 * call.
 */
#include "views/ClipTimelineGeometry.h"

#include <algorithm>

namespace qorm
{
int ClipTimelineGeometry::laneWidth() const noexcept
{
    return std::max (width - (verticalBarVisible ? verticalBarSpace : 0), 0);
}

juce::Rectangle<int> ClipTimelineGeometry::contentArea() const noexcept
{
    const auto x = standalone ? headerColumn : 0;
    return { x, contentTop, std::max (laneWidth() - x, 0), std::max (std::max (height - contentTop, 0) - 11, 0) };
}

int ClipTimelineGeometry::backingLaneHeight() const noexcept
{
    // Takes at most half the content, so the vocal lane is never the smaller one: a view 200 high
    // has 152 pixels of content, 28 for the backing lane and 124 above it.
    return hasBackingLane ? std::min (contentArea().getHeight() / 2, 28) : 0;
}

juce::Rectangle<int> ClipTimelineGeometry::vocalLane() const noexcept
{
    return { 0, contentTop, laneWidth(), contentArea().getHeight() - backingLaneHeight() };
}

juce::Rectangle<int> ClipTimelineGeometry::backingLane() const noexcept
{
    if (! hasBackingLane)
        return {};
    const auto lane = backingLaneHeight();
    return { 0, contentTop + contentArea().getHeight() - lane, laneWidth(), lane };
}

float ClipTimelineGeometry::timeToX (double seconds) const noexcept
{
    const auto area = contentArea();
    // Not clamped: a time outside the range lands outside the area, and callers crop. span must
    // not be zero.
    return (float) (area.getX() + (seconds - start) / span * area.getWidth());
}

double ClipTimelineGeometry::xToTime (float x) const noexcept
{
    const auto area = contentArea();
    const auto fraction = std::clamp ((double) (x - (float) area.getX()) / std::max (area.getWidth(), 1), 0.0, 1.0);
    return start + fraction * span;
}

double ClipTimelineGeometry::rowPixels() const noexcept
{
    return rowCount == 1 ? (double) std::max (contentArea().getHeight(), rowHeight) : (double) rowHeight;
}

juce::Rectangle<float> ClipTimelineGeometry::clipRectangle (double clipStart, double clipDuration, int row) const noexcept
{
    const auto x = timeToX (clipStart);
    // Even a clip of no length stays 2 pixels wide, so it can still be seen.
    const auto w = std::max (timeToX (clipStart + clipDuration) - x, 2.0f);
    if (standalone)
    {
        const auto lane = vocalLane();
        return { x, (float) lane.getY(), w, (float) lane.getHeight() - 2.0f };
    }
    const auto rowHeightPixels = rowPixels();
    const auto top = contentTop + row * rowHeightPixels - verticalScroll;
    return { x, (float) top, w, (float) rowHeightPixels - 2.0f };
}

juce::Rectangle<float> ClipTimelineGeometry::backingBlock (double blockStart, double blockDuration) const noexcept
{
    const auto lane = backingLane();
    const auto x = timeToX (blockStart);
    return { x, (float) lane.getY() + 1.0f, std::max (timeToX (blockStart + blockDuration) - x, 2.0f),
             (float) lane.getHeight() - 3.0f };
}
} // namespace qorm
