/*
 * Converts a clip placement to and from a JSON object and compares two placements within a
 * tolerance. Writing and reading use the same four member names, so a saved placement reads back
 * field by field.
 */
#include "core/ClipTrimState.h"

#include <cmath>

namespace qorm
{
juce::var ClipTrimState::toJson() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("start", start);
    object->setProperty ("sourceStart", sourceStart);
    object->setProperty ("duration", duration);
    object->setProperty ("trimmed", trimmed);
    return juce::var (object);
}

ClipTrimState ClipTrimState::fromJson (const juce::var& json)
{
    ClipTrimState trim;
    trim.start = json["start"];
    trim.sourceStart = json["sourceStart"];
    trim.duration = json["duration"];
    trim.trimmed = json["trimmed"];
    return trim;
}

bool ClipTrimState::approximatelyEquals (const ClipTrimState& other, double tolerance) const noexcept
{
    // The bound is inclusive, and each time is compared on its own, so small differences do not
    // add up.
    const auto near = [tolerance] (double a, double b) { return std::abs (a - b) <= tolerance; };
    return near (start, other.start) && near (sourceStart, other.sourceStart)
           && near (duration, other.duration) && trimmed == other.trimmed;
}
} // namespace qorm
