/*
 * Looks for the first visible clip with audio that contains a given start time.
 */
#include "processor/RecordGuidance.h"

namespace qorm
{
bool isInsideRecordedClip (double t, double rate, const CapturedClipTimeline::ClipList& clips) noexcept
{
    // Turns away zero, negative and NaN rates before the division.
    if (! (rate > 0.0))
        return false;
    // About 5.2 microseconds at 48000 Hz: a clip from 1 s to 3 s contains 2.99999 but not 3.
    const auto tolerance = 0.25 / rate;
    for (const auto& clip : clips)
    {
        const bool hasAudio = clip->original != nullptr && clip->original->getNumChannels() > 0 && clip->original->getNumSamples() > 0;
        if (clip->hidden || ! hasAudio || ! (clip->duration > 0.0))
            continue;
        if (clip->start - tolerance <= t && t < clip->start + clip->duration - tolerance)
            return true;
    }
    return false;
}
} // namespace qorm
