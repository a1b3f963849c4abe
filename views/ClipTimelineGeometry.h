#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qorm
{
// Where the clip timeline view puts things: its header, the content area, the lanes or
// rows, and the mapping between timeline seconds and pixels. A plain value the view
// fills from its size and range, so painting and pointer handling agree.
struct ClipTimelineGeometry
{
    static constexpr int headerHeight = 22;
    static constexpr int contentTop = 37;
    // Lane names and mix controls of the standalone timeline.
    static constexpr int headerColumn = 144;
    static constexpr int rowHeight = 32;
    static constexpr int verticalBarSpace = 12;

    int width = 0, height = 0;
    bool standalone = false;
    bool hasBackingLane = false;
    bool verticalBarVisible = false;
    double start = 0.0, span = 16.0;
    int rowCount = 1;
    double verticalScroll = 0.0;

    juce::Rectangle<int> contentArea() const noexcept;
    // Standalone lanes: vocals above, the backing track in at most 28 pixels below.
    juce::Rectangle<int> vocalLane() const noexcept;
    juce::Rectangle<int> backingLane() const noexcept;

    float timeToX (double seconds) const noexcept;
    // The time under x, held inside the view's range.
    double xToTime (float x) const noexcept;

    // Rows of the other modes: one fills the content area, more scroll at 32 pixels.
    double rowPixels() const noexcept;
    juce::Rectangle<float> clipRectangle (double clipStart, double clipDuration, int row) const noexcept;
    // The backing track's block in its lane (the pointer takes it only right of the
    // header column).
    juce::Rectangle<float> backingBlock (double blockStart, double blockDuration) const noexcept;

private:
    int laneWidth() const noexcept;
    int backingLaneHeight() const noexcept;
};
} // namespace qorm
