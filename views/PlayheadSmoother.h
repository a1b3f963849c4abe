#pragma once

#include "core/HostTimelineSnapshot.h"

#include <cstdint>

namespace qorm
{
// A steady playhead from the host's transport snapshots, which arrive once per audio
// block and may be stale or jitter. Extrapolates between snapshots, blends small
// forward corrections in over 80 ms and jumps only for large or backward moves. Times
// are seconds of the caller's steady clock, the one the snapshots are stamped with.
struct PlayheadSmoother
{
    struct Estimate
    {
        double seconds = 0.0;
        bool valid = false;
    };

    static constexpr double blendSeconds = 0.08;
    static constexpr double largestCorrection = 0.1;
    // Extrapolation stops this long after the last snapshot, so a host that stops
    // sending blocks doesn't leave the playhead running.
    static constexpr double extrapolationLimit = 0.35;

    bool valid = false;
    bool playing = false;
    int64_t positionSamples = 0;
    double sampleRate = 0.0;
    double anchorSeconds = 0.0;
    double correction = 0.0;
    double anchorTime = 0.0;
    double lastStamp = 0.0;

    void update (const HostTimelineSnapshot& snapshot, double now) noexcept;
    Estimate estimate (double now) const noexcept;
};
} // namespace qorm
