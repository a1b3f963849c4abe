#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace qorm
{
// The farthest sample index a time converts to: beyond any song at any rate, and small
// enough that sums and differences of a few indices never leave 64 bits. Host times and
// saved states may hold anything.
inline constexpr double maxSampleIndex = 9.0e15;

// seconds x rate to the nearest sample, within ±maxSampleIndex; empty when the time or
// the rate is not finite.
inline std::optional<int64_t> sampleIndexAt (double seconds, double rate) noexcept
{
    const auto exact = seconds * rate;
    if (! std::isfinite (exact))
        return std::nullopt;
    return (int64_t) std::llround (std::fmin (std::fmax (exact, -maxSampleIndex), maxSampleIndex));
}

// The same, with a position that cannot be counted in samples at 0.
inline int64_t boundedSampleIndex (double seconds, double rate) noexcept
{
    return sampleIndexAt (seconds, rate).value_or (0);
}

// A host's position in samples, within the same bounds.
inline int64_t boundedSampleIndex (int64_t samples) noexcept
{
    constexpr auto limit = (int64_t) maxSampleIndex;
    return samples < -limit ? -limit : (samples > limit ? limit : samples);
}
} // namespace qorm
