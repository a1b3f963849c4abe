#pragma once

#include "core/TimelineViewState.h"
#include "timeline/ClipTimelineSnapshot.h"

#include <vector>

namespace qorm
{
// Every field equal: texts by content, numbers exactly. The timeline view repaints and
// relays out only when the model's entries differ from the ones it holds.
bool sameTimelineEntry (const ClipTimelineEntry& a, const ClipTimelineEntry& b) noexcept;
bool sameTimelineEntries (const std::vector<ClipTimelineEntry>& a, const std::vector<ClipTimelineEntry>& b) noexcept;

// Fits the content range around first..last (the clips' extent) and, on the first call
// or while showing all, the view itself. An empty or unusable extent changes nothing.
void applyContentRange (TimelineViewState& view, double first, double last);

// While playing, a playhead before the view or past 92 % of it turns the page, so the
// playhead lands 8 % from the left edge. Returns whether the view moved.
bool followPlayhead (TimelineViewState& view, double playhead);
} // namespace qorm
