#include "core/SampleIndex.h"

#include <gtest/gtest.h>

#include <limits>

namespace qorm
{
// Host times and saved states may hold anything; sums of the indices they give (a region
// start plus its length, a position plus a block) must still fit in 64 bits.
TEST (SampleIndex, TimesFarOutAreBoundedAndTimesThatAreNotFiniteAreRefused)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    constexpr auto limit = (int64_t) maxSampleIndex;
    struct Case { double seconds, rate; std::optional<int64_t> index; };
    const Case cases[] {
        { 1.5, 48000.0, 72000 },
        { -0.25, 44100.0, -11025 },
        { 1.0e300, 48000.0, limit },
        { -1.0e300, 48000.0, -limit },
        { 1.0, 1.0e300, limit },
        { std::nan (""), 48000.0, std::nullopt },
        { inf, 48000.0, std::nullopt },
        { 1.0, inf, std::nullopt },
        { 1.0, std::nan (""), std::nullopt },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (sampleIndexAt (c.seconds, c.rate), c.index) << c.seconds << " s at " << c.rate;
        EXPECT_EQ (boundedSampleIndex (c.seconds, c.rate), c.index.value_or (0));
    }
    EXPECT_EQ (boundedSampleIndex (std::numeric_limits<int64_t>::min()), -limit);
    EXPECT_EQ (boundedSampleIndex (std::numeric_limits<int64_t>::max()), limit);
    EXPECT_EQ (boundedSampleIndex ((int64_t) 123), 123);
}
} // namespace qorm
