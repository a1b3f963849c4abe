#pragma once

#include "core/HostTimelineSnapshot.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace qorm
{
struct BeatGridTick
{
    double seconds = 0.0;
    // Bar number as drawn: the playhead's bar is barCount + 1, and 0 is skipped.
    juce::String label;
};

inline constexpr int maxBeatGridTicks = 128;

// Bar ticks of a ruler between two timeline times, in increasing time, thinned to about
// maxLabels and never more than maxBeatGridTicks whatever the zoom.
std::vector<BeatGridTick> computeBeatGridTicks (const HostTimelineSnapshot& snapshot,
                                                double startSeconds,
                                                double endSeconds,
                                                int maxLabels);
} // namespace qorm
