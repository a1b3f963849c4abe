/*
 * Turns irregular host snapshots into a continuous position. update stores an anchor (a position
 * and the time it held) plus a leftover correction, and estimate projects from these without
 * changing them. update itself calls estimate first, so a small correction can start from the
 * position the old anchor gives.
 */
#include "views/PlayheadSmoother.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
PlayheadSmoother::Estimate PlayheadSmoother::estimate (double now) const noexcept
{
    if (! valid || ! std::isfinite (now))
        return {};
    const auto elapsed = std::max (std::min (lastStamp + extrapolationLimit, now) - anchorTime, 0.0);
    const auto blended = std::clamp (elapsed / blendSeconds, 0.0, 1.0);
    return { anchorSeconds + (playing ? elapsed : 0.0) + correction * blended, true };
}

void PlayheadSmoother::update (const HostTimelineSnapshot& snapshot, double now) noexcept
{
    if (! std::isfinite (now) || ! (snapshot.hasPosition || snapshot.transportKnown))
        return;
    const auto stamp = snapshot.publishedAtSeconds > 0.0 ? std::min (snapshot.publishedAtSeconds, now) : now;
    // A snapshot older than the last accepted one is dropped; an equal stamp passes. Capping the
    // stamp at now keeps one from the future from blocking later ones.
    if (lastStamp > stamp)
        return;

    const auto est = estimate (now);
    const auto rate = snapshot.sampleRate;
    const bool usable = snapshot.hasPosition && std::isfinite (rate) && rate > 0.0;
    const bool moved = ! valid || snapshot.timeInSamples != positionSamples || rate != sampleRate
                       || snapshot.isPlaying != playing;

    if (usable && moved)
    {
        auto position = (double) snapshot.timeInSamples / rate;
        if (snapshot.isPlaying)
            position += std::max (now - stamp, 0.0);

        // Forward refers to the host's samples; the correction itself may be negative. With an
        // estimate of 10.00 and a position of 10.04, the anchor stays 10.00 and 0.04 is blended
        // in: 40 ms later the result is 10.00 + 0.04 + 0.02 = 10.06.
        const bool smallForwardStep = est.valid && snapshot.isPlaying == playing && rate == sampleRate
                                      && snapshot.timeInSamples >= positionSamples
                                      && std::abs (position - est.seconds) <= largestCorrection;
        anchorSeconds = smallForwardStep ? est.seconds : position;
        correction = smallForwardStep ? position - est.seconds : 0.0;
        anchorTime = now;
        valid = true;
        positionSamples = snapshot.timeInSamples;
        sampleRate = rate;
    }
    else if (est.valid && snapshot.isPlaying != playing)
    {
        // The transport changed without a usable position: anchoring at the estimate keeps the
        // time already played when playing flips.
        anchorSeconds = est.seconds;
        anchorTime = now;
        correction = 0.0;
    }
    playing = snapshot.isPlaying;
    lastStamp = stamp;
}
} // namespace qorm
