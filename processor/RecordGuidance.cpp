#include "processor/RecordGuidance.h"

namespace qorm
{
bool isInsideRecordedClip (double t, double rate, const std::vector<CapturedClipTimeline::ClipSpan>& clips) noexcept
{
    if (! (rate > 0.0))
        return false;
    const auto tolerance = 0.25 / rate;
    for (const auto& clip : clips)
        if (clip.duration > 0.0 && clip.start - tolerance <= t && t < clip.start + clip.duration - tolerance)
            return true;
    return false;
}
} // namespace qorm
