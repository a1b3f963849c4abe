#pragma once

#include <juce_core/juce_core.h>

#include <limits>

namespace qorm
{
// Scroll and zoom of the clip timeline view, in timeline seconds. Only start, span and
// the three flags with a JSON key travel; the rest is the view's working state.
struct TimelineViewState
{
    double start = 0.0;
    double span = 16.0;
    double contentStart = 0.0;
    double contentEnd = 16.0;
    // Keep the playhead in sight while playing.
    bool follow = true;
    // Following paused by a manual scroll.
    bool suspended = false;
    // Set up from stored JSON or by one fit; only such a view is handed to the processor.
    bool initialised = false;
    // Show all content.
    bool overview = true;
    // Scrolling past the end grows the content range (standalone recording timeline).
    bool extendsContent = false;
    // Content range at the last overview fit.
    double fittedStart = std::numeric_limits<double>::quiet_NaN();
    double fittedEnd = std::numeric_limits<double>::quiet_NaN();

    // {"start", "span", "follow", "suspended", "overview"}.
    juce::var toJson() const;

    // Takes start, span and the flags when start and span are plausible; otherwise
    // leaves everything as it was.
    void fromJson (const juce::var& json);

    // Shows first..last with a small margin on each side.
    void fitTo (double first, double last);
    // A manual scroll: pauses following and leaves the overview.
    void scrollBy (double delta);
    // Scales the span while the time under anchorFraction (0 left, 1 right) stays put.
    void zoomAround (double factor, double anchorFraction);
    // Repairs an unusable span or start and keeps the view inside the content range,
    // growing contentEnd to hold at least one span.
    void clampToContent();
};
} // namespace qorm
