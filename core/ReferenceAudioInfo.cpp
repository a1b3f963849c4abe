/*
 * Checks an excerpt's position, length and name against its source and copies the accepted fields
 * into a new object, so unknown keys do not survive. A bad required field gives void before
 * anything is built.
 */
#include "core/ReferenceAudioInfo.h"

#include "core/JsonValues.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr double minExcerptSeconds = 2.0, maxExcerptSeconds = 20.0;
constexpr double maxSourceSeconds = 300.0;
constexpr double endTolerance = 1.0 / 44100.0;
constexpr int maxNameLength = 256;
constexpr int maxPeaks = 200;
} // namespace

juce::var normaliseReferenceAudioInfo (const juce::var& value)
{
    if (! isJsonObject (value))
        return {};

    // The fallbacks lie outside the accepted ranges, so a missing number is refused by the same
    // tests as a bad one.
    const auto start = readAsDouble (memberValue (value, "start"), -1.0);
    const auto seconds = readAsDouble (memberValue (value, "seconds"), 0.0);
    const auto duration = readAsDouble (memberValue (value, "duration"), 0.0);
    const auto name = readAsText (memberValue (value, "name"));

    if (! std::isfinite (start) || start < 0.0)
        return {};
    if (! std::isfinite (seconds) || seconds < minExcerptSeconds || seconds > maxExcerptSeconds)
        return {};
    if (! std::isfinite (duration) || duration < seconds || duration > maxSourceSeconds)
        return {};
    // An excerpt from 10 lasting 5 seconds passes with a duration of 14.99998, where rounding took
    // less than one sample, but not with 14.99.
    if (start + seconds > duration + endTolerance)
        return {};
    if (name.isEmpty() || name.length() > maxNameLength || name.containsAnyOf ("/\\\r\n"))
        return {};

    auto* info = new juce::DynamicObject();
    // The var owns the object, so the return inside the loop below also frees the half-built
    // result.
    juce::var result (info);
    info->setProperty ("start", start);
    info->setProperty ("seconds", seconds);
    info->setProperty ("duration", duration);
    info->setProperty ("name", name);

    // An overview that is missing, not a list or too long is left out; one with a bad
    // level refuses the whole selection.
    const auto& peaks = memberValue (value, "peaks");
    if (const auto* list = peaks.getArray(); list != nullptr && list->size() <= maxPeaks)
    {
        juce::Array<juce::var> levels;
        for (auto& peak : *list)
        {
            const auto level = readAsNumber (peak);
            // NaN makes both comparisons false and would slip through without the finite test.
            if (! std::isfinite (level) || level < 0.0 || level > 1.0)
                return {};
            levels.add (level);
        }
        info->setProperty ("peaks", levels);
    }

    return result;
}
} // namespace qorm
