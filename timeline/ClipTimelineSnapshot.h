#pragma once

#include "core/HostTimelineSnapshot.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace qorm
{
// One clip or take as the timeline views draw it. A plain value: views copy and sort
// entries and keep no pointer into the timeline. Times are in seconds.
struct ClipTimelineEntry
{
    int64_t key = 0;                 // the clip's serial; 0 for the live take
    juce::String clipId;             // empty for the live take
    juce::String name;
    juce::String laneLabel;
    juce::String waveformKey;        // clip id, ":" and the source path
    juce::String voiceLabel;
    double start = 0.0;
    double duration = 0.0;
    double sourceStart = 0.0;        // offset into the unprocessed audio
    double sourceSpan = 0.0;         // unprocessed audio the entry spans
    double resultSourceStart = 0.0;  // where the result begins on the unprocessed axis
    double processedLength = 0.0;
    double sourceExtent = 0.0;
    bool editable = false;           // may be moved or trimmed now
    bool trimmed = false;
    int32_t laneOrder = 0;           // host clips: their track's order; 0 for captured clips
    bool isCurrent = false;
    bool hasProcessed = false;
    bool hasSource = false;
    bool isRecording = false;        // the live take
    int32_t jobStage = 0;            // of the clip's own processor; 0 without one
    double jobStageTime = 0.0;       // milliseconds, as that job stamped its stage
    // A measured operation on the clip (0..1, below 0 for none) with its caption.
    float progress = -1.0f;
    juce::String progressLabel;
    bool progressLabelOnly = false;  // show the caption without a percentage
    float blend = 0.0f;
};

// The timeline the views draw: its transport and one entry per clip or take.
struct ClipTimelineSnapshot
{
    bool available = false;   // a timeline was described
    std::vector<ClipTimelineEntry> entries;
    HostTimelineSnapshot transport;
};
} // namespace qorm
