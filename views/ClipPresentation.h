#pragma once

#include "timeline/BackingTrackData.h"
#include "timeline/ClipTimelineSnapshot.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace qorm
{
// What the clip views say about a clip and how they place it. Plain functions of
// snapshot entries, message thread only.

// The visualizer's title while a clip is processed.
juce::String processingStageTitle (int stage);

// The timeline's short label of the entry's stage; empty when it is not processing.
juce::String stageLabel (const ClipTimelineEntry& entry);

// The service reports no progress, so this rises with the time spent in the stage
// (now on the high-resolution clock, in seconds): from 2 % towards 95 %, never done.
float estimatedStageProgress (const ClipTimelineEntry& entry, double now);

struct TimelineRange
{
    double start = 0.0, end = 0.0;
};

// The processed part of the source mapped onto the timeline; {0, 0} when none.
TimelineRange processedRange (const ClipTimelineEntry& entry);
bool isPartiallyProcessed (const ClipTimelineEntry& entry);

// One line about the entry: a measured progress, the stage estimate, "Original" or its mix.
juce::String entryStatusText (const ClipTimelineEntry& entry);
juce::String entryStatusText (const ClipTimelineEntry& entry, double now);

// One row per entry: clips of a host track share rows while they don't overlap; tracks
// never share a row.
std::vector<int> assignLanes (const std::vector<ClipTimelineEntry>& entries);

enum ClipEditMode
{
    clipEditMove = 0,
    clipEditTrimStart = 1,
    clipEditTrimEnd = 2
};

// The placement a drag by delta seconds gives the entry: inside its source, at least
// min(duration, 20 ms) long, clear of the other entries (unless ignoreOthers), snapped
// to the timeline start, the cursor or another clip's edge within snapTolerance, and
// in whole samples.
ClipPlacement computeClipEdit (const ClipTimelineEntry& entry, const std::vector<ClipTimelineEntry>& entries,
                               int mode, double delta, double snapTolerance, double cursor,
                               double sampleRate, bool ignoreOthers);
} // namespace qorm
