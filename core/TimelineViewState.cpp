#include "core/TimelineViewState.h"

#include "core/JsonValues.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr double longestTimeline = 8640000.0; // 100 days, in seconds
constexpr double shortestSpan = 0.125;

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
} // namespace qorm
