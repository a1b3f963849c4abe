/*
 * Moves a visible window, span seconds long from start, within a content range. Fitting, scrolling
 * and zooming ignore non-finite input, change the window and finish in clampToContent, which may
 * also move the content end. Restoring from JSON checks only fixed limits and leaves the content
 * range alone.
 */
#include "core/TimelineViewState.h"

#include "core/JsonValues.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
constexpr double longestTimeline = 8640000.0; // 100 days, in seconds
constexpr double shortestSpan = 0.125;
constexpr double defaultSpan = 16.0;
// How far an extendable timeline may be zoomed out.
constexpr double longestExtendableSpan = 10000000.0;

bool readNumber (const juce::var& value, double& out)
{
    // Booleans and numeric strings are not numbers here.
    if (! isNumber (value))
        return false;
    out = static_cast<double> (value);
    return std::isfinite (out);
}

bool flagOr (const juce::var& value, bool fallback)
{
    return value.isBool() ? static_cast<bool> (value) : fallback;
}
} // namespace

juce::var TimelineViewState::toJson() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("start", start);
    object->setProperty ("span", span);
    object->setProperty ("follow", follow);
    object->setProperty ("suspended", suspended);
    object->setProperty ("overview", overview);
    return juce::var (object);
}

void TimelineViewState::fromJson (const juce::var& json)
{
    // Read into locals first, so a bad span cannot leave a new start behind.
    double newStart = 0.0, newSpan = 0.0;
    if (! readNumber (json["start"], newStart) || ! readNumber (json["span"], newSpan))
        return;
    if (std::abs (newStart) > longestTimeline || newSpan < shortestSpan || newSpan > longestTimeline)
        return;

    start = newStart;
    span = newSpan;
    initialised = true;
    follow = flagOr (json["follow"], true);
    suspended = flagOr (json["suspended"], false);
    overview = flagOr (json["overview"], false);
}

void TimelineViewState::fitTo (double first, double last)
{
    if (! std::isfinite (first) || ! std::isfinite (last) || first > last)
        return;
    // A range of 0 to 10 gets a margin of 0.5 and a span of 11; a single instant counts as 0.5
    // long and gets a span of 0.7. Clamping may then move the start, here from -0.5 to 0 when the
    // content begins at 0.
    const auto length = std::max (last - first, 0.5);
    const auto margin = std::max (length * 0.05, 0.1);
    start = first - margin;
    span = std::max (length + 2.0 * margin, shortestSpan);
    clampToContent();
}

void TimelineViewState::scrollBy (double delta)
{
    if (! std::isfinite (delta))
        return;
    start += delta;
    // The end must grow before the clamp, which would otherwise pull the view back. With span and
    // content end both 16, scrolling from 0 by 4 raises the end to 20.
    if (extendsContent)
        contentEnd = std::max (start + span, contentEnd);
    suspended = true;
    overview = false;
    clampToContent();
}

void TimelineViewState::zoomAround (double factor, double anchorFraction)
{
    if (! std::isfinite (factor) || factor <= 0.0 || ! std::isfinite (anchorFraction))
        return;
    const auto f = juce::jlimit (0.0, 1.0, anchorFraction);
    const auto anchorTime = start + span * f;
    auto limit = extendsContent ? longestExtendableSpan : contentEnd - contentStart;
    // Written as a negation so that a NaN limit is caught too.
    if (! (limit >= shortestSpan))
        limit = shortestSpan;
    span = juce::jlimit (shortestSpan, limit, span * factor);
    // From start 0 and span 16, factor 0.5 at fraction 0.25 gives span 8 and start 2, so time 4
    // stays a quarter of the way in.
    start = anchorTime - f * span;
    if (extendsContent)
        contentEnd = std::max (start + span, contentEnd);
    suspended = true;
    overview = false;
    clampToContent();
}

void TimelineViewState::clampToContent()
{
    if (! std::isfinite (span) || span < shortestSpan)
        span = defaultSpan;
    if (! std::isfinite (start))
        start = contentStart;
    // Raised first, so that contentEnd - span is not below contentStart and the two limits on
    // start cannot cross.
    contentEnd = std::max (contentStart + span, contentEnd);
    start = start > contentEnd - span ? contentEnd - span : std::max (start, contentStart);
}
} // namespace qorm
