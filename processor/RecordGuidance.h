#pragma once

#include "timeline/CapturedClipTimeline.h"

namespace qorm
{
// Whether a standalone take starting at t seconds would begin inside a clip: every
// visible clip with audio covers [start - q, start + duration - q) with a
// quarter-sample tolerance q = 0.25 / rate, so a take may start exactly where a clip
// ends.
bool isInsideRecordedClip (double seconds, double sampleRate, const CapturedClipTimeline::ClipList& clips) noexcept;
} // namespace qorm
