/*
 * Finds where the singing starts by measuring the mean square of short windows, then copies a mono
 * stretch that begins slightly earlier. Measuring and copying use the same channel average.
 */
#include "core/PreviewExcerpt.h"

#include <cmath>
#include <vector>

namespace qorm
{
namespace
{
constexpr double silentEnergy = 1.0e-7;   // mean square below which nothing is sung
constexpr double windowSeconds = 0.02;
constexpr double leadInSeconds = 0.08;    // keeps the breath before the first note

float monoSample (const juce::AudioBuffer<float>& source, int index)
{
    const auto channels = source.getNumChannels();
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
        sum += source.getSample (c, index);
    return (float) (sum / channels);
}
} // namespace

juce::AudioBuffer<float> pickPreviewExcerpt (const juce::AudioBuffer<float>& source, int validSamples,
                                             double sampleRate, double seconds, double& startSeconds)
{
    const auto n = juce::jmin (source.getNumSamples(), validSamples);
    // A rate above the sample count means less than a second of audio. This also rejects a count
    // of zero or below, so n is at least 1 from here on.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0 || sampleRate > (double) n || source.getNumChannels() < 1)
        return {};

    // An unusable length (zero, negative, NaN) yields no excerpt rather than a broken buffer.
    const auto wanted = std::floor (sampleRate * seconds);
    if (! (wanted >= 1.0))
        return {};
    // The limit is applied before the cast, so a huge length cannot overflow the int.
    const auto len = (int) juce::jmin (wanted, (double) n);

    // A very low rate would round to a step of zero, and the loop below would not end.
    const auto win = juce::jmax (1, (int) std::round (sampleRate * windowSeconds));

    std::vector<double> energies;
    energies.reserve ((size_t) (n / win + 1));
    double peak = 0.0;
    for (int begin = 0; begin < n; begin += win)
    {
        const auto end = juce::jmin (n, begin + win);
        double sum = 0.0;
        for (int i = begin; i < end; ++i)
        {
            const double m = monoSample (source, i);
            sum += m * m;
        }
        // The last window may be shorter, so the sum is divided by its real length.
        energies.push_back (sum / (end - begin));
        peak = juce::jmax (peak, energies.back());
    }

    if (peak < silentEnergy)
        return {};

    const auto threshold = juce::jmax (0.1 * peak, silentEnergy);
    size_t onset = 0;
    // Needs no bounds check: the threshold is at most the peak, so the loudest window stops the
    // search at the latest.
    while (energies[onset] < threshold)
        ++onset;

    // At 48 kHz a window has 960 samples and the lead-in 3840, so an onset in window 10 gives 9600
    // - 3840 = 5760, or 0.12 s.
    const auto s = (juce::int64) onset * win - (juce::int64) std::round (sampleRate * leadInSeconds);
    // An onset near the end moves the start back so that all len samples fit.
    const auto start = s < 0 ? 0 : (int) juce::jmin (s, (juce::int64) (n - len));

    startSeconds = start / sampleRate;

    juce::AudioBuffer<float> excerpt (1, len);
    auto* out = excerpt.getWritePointer (0);
    for (int k = 0; k < len; ++k)
        out[k] = monoSample (source, start + k);
    return excerpt;
}
} // namespace qorm
