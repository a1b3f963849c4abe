/*
 * Shifts the pitch of a mono stream sample by sample. Each sample enters a history ring and an
 * averaging bin; after every 80 finished bins, detection refreshes the voicing, the period, the
 * pitch mark and the shift ratio, and synthesis overlaps windowed grains read from the same
 * history. Marks, grains and ring all use absolute positions from one sample counter, which moves
 * on only at the end of a sample. The history write has to come first, since detection and
 * synthesis read up to the current position.
 */
#include "timeline/LivePitchCorrector.h"

#include "timeline/PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
// Has to cover the delay plus half the longest period for the grains, and one whole period for the
// search for a mark: 16.7 ms at 60 Hz.
constexpr double historySeconds = 0.12;
// Has to exceed half the longest accepted period (8.3 ms at 60 Hz), because grains read up to that
// far ahead of the delayed position.
constexpr double latencySeconds = 0.01;
constexpr double wetSeconds = 0.01;        // one-pole towards the corrected signal
constexpr double crossfadeSeconds = 0.005; // switching correction on or off
constexpr int detectionHop = 80;           // 10 ms of 8 kHz values
constexpr float inputLimit = 8.0f;
constexpr double markTolerance = 0.1;      // share of a period a new mark may move

double usableRate (double rate)
{
    // A rate of at least 8000 means that one input sample closes at most one 8 kHz bin, which the
    // single phase subtraction in process relies on.
    return std::isfinite (rate) && rate >= 8000.0 && rate <= 384000.0 ? rate : 48000.0;
}
} // namespace

std::unique_ptr<LivePitchCorrector> LivePitchCorrector::create (double sampleRate)
{
    return std::unique_ptr<LivePitchCorrector> (new LivePitchCorrector (usableRate (sampleRate)));
}

LivePitchCorrector::LivePitchCorrector (double rate)
    : history ((size_t) std::ceil (historySeconds * rate), 0.0f),
      sampleRate (rate),
      wetCoefficient ((float) (1.0 - std::exp (-1.0 / (wetSeconds * rate)))),
      enableStep ((float) (1.0 / (crossfadeSeconds * rate))),
      delay ((int32_t) std::ceil (latencySeconds * rate))
{
}

// Clears only what runs with the signal; the coefficients and the delay depend on the rate alone
// and stay. Old grains may remain in the array, as the zero count hides them.
void LivePitchCorrector::reset() noexcept
{
    window.fill (0.0f);
    std::fill (history.begin(), history.end(), 0.0f);
    downsamplePhase = downsampleSum = 0.0;
    tracker = {};
    ratio = 1.0;
    wetGain = enableGain = 0.0f;
    binCount = filled = windowIndex = sinceDetection = 0;
    sampleCounter = 0;
    voiced = false;
    grainCount = 0;
    lastMark = nextOutputMark = 0.0;
    synthesisStarted = hasMark = enableInitialised = false;
    lastKey = lastScaleMode = -1;
    period = sampleRate / 200.0;
}

void LivePitchCorrector::process (float* samples, int count, LivePitchSettings& settings) noexcept
{
    if (samples == nullptr || count <= 0)
        return;

    settings.amount = std::isfinite (settings.amount) ? std::clamp (settings.amount, 0.0f, 1.0f) : 0.0f;
    settings.key = std::clamp (settings.key, 0, 11);
    settings.scaleMode = std::clamp (settings.scaleMode, 0, 2);

    // The held note was chosen from the old scale, and the tracker's preference for it could keep
    // a note the new scale lacks.
    if (settings.key != lastKey || settings.scaleMode != lastScaleMode)
    {
        lastKey = settings.key;
        lastScaleMode = settings.scaleMode;
        tracker.forgetHeldNote();
    }

    const auto enableTarget = settings.amount > 0.0f ? 1.0f : 0.0f;
    // The first block after a reset takes its target outright, so a stream that starts with
    // correction on does not crossfade from the undelayed input.
    if (! enableInitialised)
    {
        enableGain = enableTarget;
        enableInitialised = true;
    }

    for (int i = 0; i < count; ++i)
    {
        auto x = samples[i];
        x = std::isfinite (x) ? std::clamp (x, -inputLimit, inputLimit) : 0.0f;

        history[(size_t) (sampleCounter % (int64_t) history.size())] = x;

        // The remainder of the phase carries over, so bins average out at exactly 8 kHz. At 48000
        // Hz each holds six samples; at 44100 Hz they hold five or six.
        downsamplePhase += pitchDetectorRate;
        downsampleSum += x;
        ++binCount;
        if (downsamplePhase >= sampleRate)
        {
            downsamplePhase -= sampleRate;
            window[(size_t) windowIndex] = (float) (downsampleSum / binCount);
            windowIndex = (windowIndex + 1) % pitchDetectorWindow;
            downsampleSum = 0.0;
            binCount = 0;
            filled = std::min (filled + 1, pitchDetectorWindow);
            if (++sinceDetection == detectionHop)
            {
                sinceDetection = 0;
                detect (settings);
            }
        }

        // The dry signal is delayed like the grains, so fading between the two during voiced and
        // unvoiced changes mixes signals that line up in time.
        const auto dry = historyAt (sampleCounter - delay);
        const auto wetTarget = voiced && settings.amount > 0.0f ? 1.0f : 0.0f;
        wetGain += (wetTarget - wetGain) * wetCoefficient;

        // Runs for every sample, even with the amount at 0, so that its grains and marks wind down
        // as the wet gain decays.
        const auto y = synthesize (dry);
        const auto corrected = std::isfinite (y) ? dry + (y - dry) * wetGain : dry;

        // A linear ramp, 240 steps of 1/240 at 48 kHz. The min and max land exactly on the target,
        // which makes the equality tests below valid.
        enableGain = enableTarget > enableGain ? std::min (enableGain + enableStep, enableTarget)
                                               : std::max (enableGain - enableStep, enableTarget);

        // Fully off gives the clamped input without delay, fully on the delayed signal; the blend
        // hides the 10 ms jump between them.
        if (enableGain == 0.0f)
            samples[i] = x;
        else if (enableGain == 1.0f)
            samples[i] = corrected;
        else
            samples[i] = x + (corrected - x) * enableGain;

        ++sampleCounter;
    }
}

void LivePitchCorrector::detect (const LivePitchSettings& settings) noexcept
{
    float ordered[pitchDetectorWindow];
    // windowIndex is the next slot to be written and so the oldest value once the ring is full;
    // reading from there puts the window in time order.
    for (int k = 0; k < pitchDetectorWindow; ++k)
        ordered[k] = window[(size_t) ((windowIndex + k) % pitchDetectorWindow)];

    double hz = 0.0;
    // Until 512 values (64 ms) have arrived the window still holds zeros from the reset, so
    // nothing is detected.
    if (filled == pitchDetectorWindow && settings.amount > 0.0f && pitchWindowVariance (ordered) > pitchDetectorSilence)
        hz = detectPitch (ordered, tuningPitchDetector);

    // When voicing ends, the last mark and period are kept, so grains can go on while the wet gain
    // fades out.
    voiced = hz >= 60.0 && hz <= 1000.0;
    if (voiced)
    {
        const auto p = sampleRate / hz;

        // The pitch mark: the largest sample of the last period, the current one
        // winning ties.
        auto position = sampleCounter;
        auto largest = historyAt (sampleCounter);
        for (auto at = std::max<int64_t> (sampleCounter - (int64_t) std::ceil (p), 0); at < sampleCounter; ++at)
        {
            if (const auto value = historyAt (at); value > largest)
            {
                largest = value;
                position = at;
            }
        }

        // Keep the marks on the previous grid, nudged at most a tenth of a period.
        auto mark = (double) position;
        if (hasMark)
        {
            // The grid steps by the old period. With the last mark at 1000 and a period of 240, a
            // peak at 1760 predicts 1720; at an unchanged period the nudge is at most 24, giving
            // 1744. A peak that jumps within the cycle thus cannot throw the grains out of phase.
            const auto predicted = lastMark + std::round (((double) position - lastMark) / period) * period;
            mark = predicted + std::clamp ((double) position - predicted, -markTolerance * p, markTolerance * p);
        }
        lastMark = mark;
        hasMark = true;
        period = p;
    }

    // Without voice the tracker is fed 0 and lets the shift glide back to none, and the ratio back
    // to 1.
    tracker.advance (voiced ? hz : 0.0, settings.amount, settings.key, scaleMaskForMode (settings.scaleMode));
    ratio = std::pow (2.0, tracker.shift / 12.0);
}

// Gives one output sample as the weighted mean of the grains that overlap the current position, or
// the fallback when there is no mark or no weight.
float LivePitchCorrector::synthesize (float fallback) noexcept
{
    const auto now = (double) sampleCounter;
    // The state is dropped only once the wet signal is inaudible, about 138 ms after full wet; the
    // next voiced passage then starts a fresh grid.
    if (! voiced && wetGain < 1e-6f)
    {
        grainCount = 0;
        synthesisStarted = false;
        hasMark = false;
        return fallback;
    }
    if (! hasMark)
        return fallback;

    if (! synthesisStarted)
    {
        // Starts one period before the last delayed grid point at or before now. With a mark at
        // 10000, delay 480, period 240 and now 10300, that point is 10240 and the start is 10000.
        // At ratio 1 the loop below steps over 10000 and lays grains at 10240 and 10480, which
        // both cover now.
        nextOutputMark = lastMark + delay + std::floor ((now - lastMark - delay) / period) * period - period;
        synthesisStarted = true;
    }

    // Drop grains that have ended, keeping the rest in order.
    uint64_t kept = 0;
    for (uint64_t g = 0; g < grainCount; ++g)
        if (grains[g].outputCentre + grains[g].period > now)
            grains[kept++] = grains[g];
    grainCount = kept;

    // A grain is needed from one period before its centre. Marks whose grain has already ended, or
    // that find the array full, are still stepped over, so the loop ends.
    while (nextOutputMark - period <= now)
    {
        if (nextOutputMark + period > now && grainCount < (uint64_t) maxGrains)
            grains[grainCount++] = { nextOutputMark,
                                     lastMark + std::round ((nextOutputMark - delay - lastMark) / period) * period, period };
        // The spacing alone changes the pitch: a ratio of 1.06 sets grains 226 samples apart
        // instead of 240, while the waveform inside each is not stretched. Some input marks are
        // then used twice, or skipped when the ratio is below 1.
        nextOutputMark += period / ratio;
    }

    double sum = 0.0, weights = 0.0;
    for (uint64_t g = 0; g < grainCount; ++g)
    {
        const auto& grain = grains[g];
        const auto offset = now - grain.outputCentre;
        if (std::abs (offset) >= grain.period)
            continue;
        const auto w = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * offset / grain.period);
        sum += readInterpolated (grain.inputCentre + offset) * w;
        weights += w;
    }
    // At ratio 1 and a steady period the Hann weights already sum to 1; dividing keeps the level
    // even when grains lie closer or further apart.
    return weights > 1e-8 ? (float) (sum / weights) : fallback;
}

float LivePitchCorrector::historyAt (int64_t position) const noexcept
{
    // Positions before the start, after the current sample or already overwritten read as 0, so
    // callers need no range checks.
    const auto length = (int64_t) history.size();
    if (position < 0 || position > sampleCounter || position <= sampleCounter - length)
        return 0.0f;
    return history[(size_t) (position % length)];
}

double LivePitchCorrector::readInterpolated (double x) const noexcept
{
    const auto base = std::floor (x);
    const auto t = x - base;
    const auto b = (int64_t) base;
    const double s0 = historyAt (b - 1), s1 = historyAt (b), s2 = historyAt (b + 1), s3 = historyAt (b + 2);
    // Catmull-Rom cubic through four neighbours: t = 0 gives s1, and as t nears 1 the value
    // approaches s2, so there is no step between samples.
    return s1 + 0.5 * t * (s2 - s0 + t * (2.0 * s0 - 5.0 * s1 + 4.0 * s2 - s3 + t * (3.0 * (s1 - s2) + s3 - s0)));
}
} // namespace qorm
