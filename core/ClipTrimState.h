#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Placement of a clip (or of the backing track) on the timeline, in seconds.
struct ClipTrimState
{
    double start = 0.0;
    // Offset into the clip's audio where playback begins.
    double sourceStart = 0.0;
    double duration = 0.0;
    bool trimmed = false;

    // {"start", "sourceStart", "duration", "trimmed"}.
    juce::var toJson() const;

    // Never fails: missing members read as 0 and false, with no range check.
    static ClipTrimState fromJson (const juce::var& json);

    // Callers pass a little over half a sample (0.51 / rate); a NaN difference is unequal.
    bool approximatelyEquals (const ClipTrimState& other, double toleranceSeconds) const noexcept;
};
} // namespace qorm
