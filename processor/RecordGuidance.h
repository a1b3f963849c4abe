#pragma once

#include "timeline/CapturedClipTimeline.h"

#include <vector>

namespace qorm
{
// Whether a standalone take starting at t seconds would begin inside a clip: a clip
// covers [start - q, start + duration - q) with a quarter-sample tolerance q = 0.25 /
// rate, so a take may start exactly where a clip ends.
bool isInsideRecordedClip (double seconds, double sampleRate, const std::vector<CapturedClipTimeline::ClipSpan>& clips) noexcept;
} // namespace qorm
