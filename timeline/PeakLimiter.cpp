/*
 * Scales all channels by one gain that follows the loudest of them sample by sample, so their
 * balance holds. The gain drops at once to what a peak needs, then creeps back towards 1 at a pace
 * that prepare derives from the rate.
 */
#include "timeline/PeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
constexpr double ceiling = 0.8912509f;    // the float nearest 10^(-1/20): -1 dBFS
constexpr double kneeStart = 0.794328235; // -2 dBFS
constexpr double releaseSeconds = 0.08;
} // namespace

void PeakLimiter::prepare (double sampleRate) noexcept
{
    const auto rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    releaseCoefficient = std::exp (-1.0 / (rate * releaseSeconds));
    gain = 1.0;
}

void PeakLimiter::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto channels = buffer.getNumChannels();
    auto* const* samples = buffer.getArrayOfWritePointers();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        double peak = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            auto& x = samples[c][i];
            if (! std::isfinite (x))
                x = 0.0f;
            peak = std::max (peak, (double) std::abs (x));
        }

        double target = 1.0;
        // Both curves give -1 dB at a peak of 1, so the gain has no step there.
        if (peak >= 1.0)
        {
            target = ceiling / peak;
        }
        else if (peak > kneeStart)
        {
            // Soft knee: 0 dB of reduction at -2 dBFS down to -1 dB at 0 dBFS.
            const auto over = 20.0 * std::log10 (peak) + 2.0;
            // A peak at -1 dBFS gives over = 1 and a reduction of 0.25 dB.
            target = std::pow (10.0, -(over * over) / 80.0);
        }

        // The released gain is capped by this sample's own target, so no peak gets through before
        // the gain reacts.
        gain = std::min (1.0 - (1.0 - gain) * releaseCoefficient, target);
        for (int c = 0; c < channels; ++c)
            samples[c][i] = (float) (samples[c][i] * gain);
    }
}
} // namespace qorm
