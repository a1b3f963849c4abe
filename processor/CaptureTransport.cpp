/*
 * Compares the host position of a block with that of the last captured one to decide whether a
 * take goes on and how much of the block belongs to it. A host may leave out samples, seconds or
 * beats, so each test works with the time bases that are present. No state is kept here: the
 * caller supplies the previous position and block length. Positions can be bounded first and
 * rescaled when the sample rate changes.
 */
#include "processor/CaptureTransport.h"

#include "core/SampleIndex.h"
#include "timeline/TimelineSamples.h"

#include <cmath>

namespace qorm
{
namespace
{
// The value is read only after the presence test, so an empty Optional is never dereferenced.
bool finite (const juce::Optional<double>& v) { return v.hasValue() && std::isfinite (*v); }

bool validTempo (const HostPosition& p) { return finite (p.getBpm()) && *p.getBpm() > 0.0; }
} // namespace

void boundHostPosition (HostPosition& position) noexcept
{
    // Seconds this far out stay within a sample index at any rate a device runs at.
    constexpr double maxSeconds = 1.0e10;
    if (const auto samples = position.getTimeInSamples())
        position.setTimeInSamples (boundedSampleIndex (*samples));
    // A finite time is pulled into range, but NaN or infinity has no nearest time and is removed.
    if (const auto seconds = position.getTimeInSeconds())
        position.setTimeInSeconds (std::isfinite (*seconds) ? juce::makeOptional (juce::jlimit (-maxSeconds, maxSeconds, *seconds))
                                                            : juce::Optional<double>());
    if (const auto bpm = position.getBpm(); bpm && ! std::isfinite (*bpm))
        position.setBpm ({});
    if (const auto ppq = position.getPpqPosition(); ppq && ! std::isfinite (*ppq))
        position.setPpqPosition ({});
    if (const auto bar = position.getPpqPositionOfLastBarStart(); bar && ! std::isfinite (*bar))
        position.setPpqPositionOfLastBarStart ({});
}

std::optional<int64_t> samplePositionOf (const HostPosition& position, double sampleRate) noexcept
{
    return detail::positionSample (position, sampleRate);
}

// Compares exactly, and one time base that moved is enough to say the loop is running.
bool isLoopStalled (const HostPosition& position, const HostPosition& previous) noexcept
{
    if (! position.getIsLooping())
        return false;

    // Stays false when the two positions share no time base. Without it, a looping host that
    // reports no times would count as stalled on every block.
    bool comparable = false;
    if (position.getTimeInSamples() && previous.getTimeInSamples())
    {
        comparable = true;
        if (*position.getTimeInSamples() != *previous.getTimeInSamples())
            return false;
    }
    if (position.getTimeInSeconds() && previous.getTimeInSeconds())
    {
        comparable = true;
        if (*position.getTimeInSeconds() != *previous.getTimeInSeconds())
            return false;
    }
    if (position.getPpqPosition() && previous.getPpqPosition())
    {
        comparable = true;
        if (*position.getPpqPosition() != *previous.getPpqPosition())
            return false;
    }
    return comparable;
}

// The tests run in a fixed order: backward times and forward jumps first, then the exit for a
// tempo change, then beats and the loop stall.
bool captureTransportBroken (const HostPosition& previous, const HostPosition& position, int lastBlockLength,
                             double rate) noexcept
{
    const bool tempoValid = validTempo (previous) && validTempo (position);
    const bool tempoChanged = tempoValid && std::abs (*position.getBpm() - *previous.getBpm()) > 1e-6;

    const auto samplesNow = position.getTimeInSamples(), samplesBefore = previous.getTimeInSamples();
    const bool bothSamples = samplesNow.hasValue() && samplesBefore.hasValue();
    const bool samplesDiffer = bothSamples && *samplesNow != *samplesBefore;
    const bool bothSeconds = finite (position.getTimeInSeconds()) && finite (previous.getTimeInSeconds());
    const bool secondsDiffer = bothSeconds && *position.getTimeInSeconds() != *previous.getTimeInSeconds();
    const bool bothPpq = finite (position.getPpqPosition()) && finite (previous.getPpqPosition());

    bool jumpedAhead = false;
    // Without a previous block length there is no expected advance, so only the other tests apply.
    if (lastBlockLength > 0)
    {
        const double t = lastBlockLength;
        // Uses the first time base that moved, samples before seconds before beats. One sample of
        // slack absorbs rounding: after a block of 512, an advance of 513 passes and 514 is a
        // jump.
        if (samplesDiffer)
            jumpedAhead = (double) (*samplesNow - *samplesBefore) > t + 1.0;
        else if (secondsDiffer)
            jumpedAhead = (*position.getTimeInSeconds() - *previous.getTimeInSeconds()) * rate > t + 1.0;
        else if (! tempoChanged && tempoValid && bothPpq)
        {
            // Beats per sample: 120 BPM at 48 kHz gives about 0.0000417, so after 512 samples an
            // advance above 0.021375 beats is a jump. Beats are left out when the tempo changed,
            // as one tempo no longer predicts the distance.
            const double perSample = *previous.getBpm() / (rate * 60.0);
            jumpedAhead = (*position.getPpqPosition() - *previous.getPpqPosition()) > t * perSample + std::max (perSample, 1e-9);
        }
    }

    // Also true when samples and seconds are missing, which leaves beats as the only evidence.
    const bool noTimeChange = ! samplesDiffer && ! secondsDiffer;

    if ((bothSamples && *samplesNow < *samplesBefore)
        || (position.getTimeInSeconds() && previous.getTimeInSeconds()
            && *previous.getTimeInSeconds() > *position.getTimeInSeconds())
        || jumpedAhead)
        return true;
    // Returns before the beat and stall tests, so a beat position that shifts with the new tempo
    // does not end the take.
    if (tempoChanged)
        return false;
    // Beats going back count when no time moved, or in a loop with a valid tempo, which catches a
    // host whose sample clock runs on while its beats wrap.
    if ((noTimeChange || (position.getIsLooping() && tempoValid)) && position.getPpqPosition()
        && previous.getPpqPosition() && *previous.getPpqPosition() > *position.getPpqPosition())
        return true;
    return isLoopStalled (position, previous);
}

// loopEndHit is only ever set to true here, so the caller has to clear it beforehand.
int clampToLoopEnd (const HostPosition& position, int allowed, double rate, bool& loopEndHit) noexcept
{
    const auto loop = position.getLoopPoints();
    if (! position.getIsLooping() || ! loop || ! finite (position.getPpqPosition()) || ! validTempo (position)
        || ! std::isfinite (loop->ppqStart) || ! std::isfinite (loop->ppqEnd) || loop->ppqEnd <= loop->ppqStart)
        return allowed;

    // Samples from the block start to the loop end: 0.01 beats at 120 BPM and 48 kHz are 240, so
    // 512 allowed samples become 240. A negative distance means the loop end has passed, and
    // nothing is capped.
    const double h = (loop->ppqEnd - *position.getPpqPosition()) * 60.0 / *position.getBpm() * rate;
    if (h >= 0.0 && h <= allowed + 0.5)
    {
        loopEndHit = true;
        // The half sample of tolerance above lets 512.5 round to 513, so min holds the result to
        // what was allowed.
        return std::min (allowed, (int) std::llround (h));
    }
    return allowed;
}

void rescaleHostPosition (HostPosition& position, double oldRate, double newRate) noexcept
{
    if (! std::isfinite (oldRate) || ! std::isfinite (newRate) || oldRate <= 0.0 || newRate <= 0.0)
        return;
    // Finite seconds win over samples, since they do not depend on the rate. Otherwise samples go
    // through the old rate: 48000 at 48 kHz become 1 second, then 44100 at 44.1 kHz.
    if (finite (position.getTimeInSeconds()))
    {
        position.setTimeInSamples ((int64_t) std::llround (*position.getTimeInSeconds() * newRate));
    }
    else if (const auto samples = position.getTimeInSamples())
    {
        const double seconds = (double) *samples / oldRate;
        position.setTimeInSeconds (seconds);
        position.setTimeInSamples ((int64_t) std::llround (seconds * newRate));
    }
}
} // namespace qorm
