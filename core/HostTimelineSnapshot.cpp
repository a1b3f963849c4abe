/*
 * Turns one play-head position into a snapshot in two independent halves, the sample position and
 * the musical time. Each half sets its flag only when its values are usable, so readers must test
 * hasPosition and hasMusicalTime before using those fields. A bad sample rate skips both and
 * leaves transportKnown false.
 */
#include "core/HostTimelineSnapshot.h"

#include "core/SampleIndex.h"

#include <cmath>

namespace qorm
{
namespace
{
// Beyond this a double no longer converts to int64 safely.
constexpr double int64Limit = 9.2e18;

// Drops the fraction towards zero; out stays untouched on failure.
bool toInt64 (double value, int64_t& out) noexcept
{
    if (! std::isfinite (value) || std::abs (value) >= int64Limit)
        return false;
    out = static_cast<int64_t> (value);
    return true;
}
} // namespace

HostTimelineSnapshot makeHostTimelineSnapshot (const juce::AudioPlayHead::PositionInfo& position,
                                               double sampleRate) noexcept
{
    HostTimelineSnapshot s;
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return s;

    s.sampleRate = sampleRate;
    s.transportKnown = true;
    s.isPlaying = position.getIsPlaying();

    // A sample count from the host wins over seconds, which need converting with the rate.
    if (auto samples = position.getTimeInSamples())
    {
        s.timeInSamples = boundedSampleIndex (*samples);
        s.hasPosition = true;
    }
    else if (auto seconds = position.getTimeInSeconds())
    {
        if (const auto index = sampleIndexAt (*seconds, sampleRate))
        {
            s.timeInSamples = *index;
            s.hasPosition = true;
        }
    }

    const auto bpm = position.getBpm();
    const auto ppq = position.getPpqPosition();
    const auto signature = position.getTimeSignature();
    if (bpm && ppq && signature && std::isfinite (*bpm) && *bpm > 0.0 && std::isfinite (*ppq)
        && signature->numerator > 0 && signature->denominator > 0)
    {
        // Bar length in quarter notes: 6/8 gives 6 * 4 / 8 = 3.
        const auto barLength = signature->numerator * 4.0 / signature->denominator;
        s.bpm = *bpm;
        s.ppqPosition = *ppq;
        s.timeSigNumerator = signature->numerator;
        s.timeSigDenominator = signature->denominator;

        const auto lastBarStart = position.getPpqPositionOfLastBarStart();
        // Without a usable host value the current signature is assumed to hold from position 0:
        // ppq 9.5 in 4/4 gives floor (2.375) * 4 = 8, which is bar 2 below.
        s.ppqPositionOfLastBarStart = lastBarStart && std::isfinite (*lastBarStart)
                                          ? *lastBarStart
                                          : std::floor (*ppq / barLength) * barLength;

        if (auto hostBars = position.getBarCount())
            s.barCount = *hostBars;
        else if (! toInt64 (std::floor (s.ppqPositionOfLastBarStart / barLength), s.barCount))
            s.barCount = 0;

        s.hasMusicalTime = true;
    }
    return s;
}
} // namespace qorm
