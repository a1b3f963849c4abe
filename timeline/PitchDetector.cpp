/*
 * Finds the fundamental of a window by comparing it with itself at growing lags: where the two
 * nearly match, the lag is a period. Normalising the differences by their running mean keeps very
 * short lags from winning, and the first dip that is deep enough is refined to a fraction of a
 * sample. The other functions gate silence and make the 8 kHz input.
 */
#include "timeline/PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
constexpr int maxLags = 160;

// Four partial sums keep the pipeline busy; the order of addition is ours to choose.
double squaredDifference (const double* a, const double* b, int terms) noexcept
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;
    for (; k + 4 <= terms; k += 4)
    {
        const auto d0 = a[k] - b[k], d1 = a[k + 1] - b[k + 1], d2 = a[k + 2] - b[k + 2], d3 = a[k + 3] - b[k + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; k < terms; ++k)
    {
        const auto d = a[k] - b[k];
        s0 += d * d;
    }
    return (s0 + s1) + (s2 + s3);
}
} // namespace

double detectPitch (const float* window, const PitchDetectorParameters& p) noexcept
{
    // These limits keep every index in bounds: w + tau is read up to terms + lags (379 + 133 = 512
    // for tuning), and the refinement needs a valid lag on both sides of the dip.
    if (p.lags >= maxLags || p.terms + p.lags > pitchDetectorWindow || p.firstLag < 2 || p.lastLag >= p.lags)
        return 0.0;

    double w[pitchDetectorWindow];
    for (int k = 0; k < pitchDetectorWindow; ++k)
        w[k] = window[k];

    // normalised[tau] for tau = 1 .. lags; index 0 unused.
    double normalised[maxLags];
    normalised[0] = 1.0;
    double running = 0.0;
    for (int tau = 1; tau <= p.lags; ++tau)
    {
        const auto d = squaredDifference (w, w + tau, p.terms);
        running += d;
        // The difference divided by the mean of all differences up to this lag. A constant window
        // has no differences and gives 1, which is no dip.
        normalised[tau] = running > 0.0 ? tau * d / running : 1.0;
    }

    int tau = -1;
    for (int t = p.firstLag; t <= p.lastLag; ++t)
    {
        if (normalised[t] < p.threshold)
        {
            tau = t;
            break;
        }
    }
    if (tau < 0)
        return 0.0;

    // The first value under the threshold usually lies on the slope, so the search walks on to the
    // bottom.
    while (tau < p.lastLag && normalised[tau + 1] < normalised[tau])
        ++tau;

    const auto before = normalised[tau - 1], at = normalised[tau], after = normalised[tau + 1];
    const auto q = before - 2.0 * at + after;
    // Vertex of the parabola through three points. Values 0.10, 0.05 and 0.08 around lag 40 give
    // 0.125, so 8000 / 40.125 = 199.4 Hz. A nearly flat curve keeps the whole lag.
    const auto delta = std::abs (q) > 1e-12 ? std::clamp (0.5 * (before - after) / q, -0.5, 0.5) : 0.0;
    return pitchDetectorRate / (tau + delta);
}

double pitchWindowVariance (const float* window) noexcept
{
    double sum = 0.0;
    for (int k = 0; k < pitchDetectorWindow; ++k)
        sum += window[k];
    const auto mean = sum / pitchDetectorWindow;

    double squares = 0.0;
    for (int k = 0; k < pitchDetectorWindow; ++k)
    {
        const auto d = window[k] - mean;
        squares += d * d;
    }
    return squares / pitchDetectorWindow;
}

float boxAverageAt8kHz (const float* samples, int64_t count, double rate, int64_t d) noexcept
{
    // Each bin begins where the one before ends, so no sample is lost or counted twice: at 44100
    // Hz, 0 to 4, then 5 to 10.
    const auto begin = (int64_t) ((double) d * rate / pitchDetectorRate);
    const auto end = std::min ((int64_t) ((double) (d + 1) * rate / pitchDetectorRate), count);

    double sum = 0.0;
    for (auto i = begin; i < end; ++i)
        sum += samples[i];
    const auto n = end - begin;
    return (float) (sum / (double) (n < 2 ? 1 : n));
}
} // namespace qorm
