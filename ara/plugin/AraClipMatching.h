#pragma once

#include "ara/AraArchivedClip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

namespace qorm
{
// Where a clip record stood when an edit began, so that regions made during the edit
// can take over the clip that stood under them.
struct ClipCandidate
{
    const juce::ARAAudioSource* source = nullptr;
    const juce::ARAAudioModification* modification = nullptr;
    std::shared_ptr<AraArchivedClip> clip;
    double regionStart = 0.0, playbackStart = 0.0, regionDuration = 0.0;
    int32_t sequenceOrder = -1;
};

// How a record and a host region relate. Times match within two samples of the
// region's audio source (of the record's own rate for the timeline position).

// The order index of the region's track, -1 when it has none.
int32_t orderIndexOf (const juce::ARAPlaybackRegion& region) noexcept;
// Taken from the region's source as it is now, and the region plays it unstretched.
bool clipMatchesSource (const AraArchivedClip& clip, const juce::ARAPlaybackRegion& region) noexcept;
// Also covers the same stretch of the modification.
bool clipMatchesRegion (const AraArchivedClip& clip, const juce::ARAPlaybackRegion& region) noexcept;
// Stands on the region's track at the region's timeline position.
bool clipMatchesPlacement (const AraArchivedClip& clip, const juce::ARAPlaybackRegion& region) noexcept;

// The candidate's source has at least two regions on its track, aligned with the clip's
// timeline position, that cover the span end to end: the clip was split, not copied.
bool regionsTileClip (const ClipCandidate& candidate, double spanStart, double spanLength);
} // namespace qorm
