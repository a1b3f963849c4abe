/*
 * Converts the sample rate by weighting source samples with a precomputed table of windowed sinc
 * rows, one row for each fraction of a source sample. The constructor derives the filter size from
 * the two rates and fills the table. readSamples then works in chunks, reading the source span a
 * chunk needs into a shared scratch block and interpolating between neighbouring rows. Positions
 * come from the absolute output index, so no filter state passes from one call to the next. The
 * scratch block is why two threads must not read at once.
 */
#include "ara/AraResampledAudioReader.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
constexpr double kaiserBeta = 10.5;
constexpr double passband = 0.94;
constexpr int unroll = 8;

// The zeroth-order modified Bessel function of the first kind, by its power series.
double besselI0 (double v)
{
    // Each term is the one before times (v^2 / 4) / k^2. For v = 2 the terms are 1, 1, 0.25,
    // 0.0278 and so on, with a sum near 2.2796. The loop ends once a term is too small to matter
    // in a double.
    const auto quarterSquare = v * v / 4.0;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= quarterSquare / ((double) k * (double) k);
        sum += term;
        if (term < 1.0e-16 * sum)
            break;
    }
    return sum;
}

// One output sample of up to two channels: a + (b - a) d over both phase rows, folded
// into eight running sums per channel that the compiler keeps in vector registers.
// n is a multiple of 8.
template <int channels>
void interpolate (const float* a, const float* b, float d, const float* const* source, int n, float* result) noexcept
{
    float acc[channels][unroll] = {};
    for (int i = 0; i < n; i += unroll)
        for (int l = 0; l < unroll; ++l)
        {
            const auto coefficient = a[i + l] + (b[i + l] - a[i + l]) * d;
            for (int c = 0; c < channels; ++c)
                acc[c][l] += source[c][i + l] * coefficient;
        }
    for (int c = 0; c < channels; ++c)
        result[c] = ((acc[c][0] + acc[c][4]) + (acc[c][1] + acc[c][5])) + ((acc[c][2] + acc[c][6]) + (acc[c][3] + acc[c][7]));
}
} // namespace

// The ratio is source samples per output sample, and each later member is computed from earlier
// ones, so their declaration order matters. From 96000 to 48000 Hz the ratio is 2, cutoff 0.47,
// half 137, taps 274 and rowStride 280. Lowering the rate lowers the cutoff and so lengthens the
// filter.
AraResampledAudioReader::AraResampledAudioReader (std::unique_ptr<juce::AudioFormatReader> sourceReader, double targetSampleRate)
    : juce::AudioFormatReader (nullptr, "ARA rate conversion"),
      source (std::move (sourceReader)),
      ratio (source->sampleRate / targetSampleRate),
      cutoff (std::min (1.0, 1.0 / ratio) * passband),
      half ((int) std::ceil (64.0 / cutoff)),
      taps (2 * half),
      rowStride ((taps + unroll - 1) / unroll * unroll)
{
    sampleRate = targetSampleRate;
    numChannels = source->numChannels;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    lengthInSamples = (juce::int64) std::ceil ((double) source->lengthInSamples * targetSampleRate / source->sampleRate);

    // The extra row stands for a fraction of exactly 1, so that the last phase also has a
    // following row to interpolate towards.
    table.assign ((size_t) (phases + 1) * (size_t) rowStride, 0.0f);
    const auto i0Beta = besselI0 (kaiserBeta);
    std::vector<double> coefficients ((size_t) taps);
    for (int p = 0; p <= phases; ++p)
    {
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
        {
            // The distance in source samples from tap j to the output instant. With p = 0 it is
            // zero at j = half - 1, the tap that falls on the source sample at or just before that
            // instant.
            const auto x = (double) (j - half + 1) - (double) p / phases;
            const auto r = x / half;
            const auto w = std::abs (r) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / i0Beta : 0.0;
            const auto a = cutoff * juce::MathConstants<double>::pi * x;
            const auto s = std::abs (a) < 1.0e-12 ? 1.0 : std::sin (a) / a;
            coefficients[(size_t) j] = s * cutoff * w;
            sum += coefficients[(size_t) j];
        }
        // Dividing by the sum makes each row add up to 1, so a constant signal keeps its level
        // whatever the phase.
        auto* destination = table.data() + (size_t) p * (size_t) rowStride;
        for (int j = 0; j < taps; ++j)
            destination[j] = (float) (coefficients[(size_t) j] / sum);
    }

    // Room for the padded rows past the last source sample a chunk needs.
    const auto blockLength = taps + (int) std::ceil (ratio * chunkLength) + 4 + rowStride;
    sourceBlock.setSize ((int) juce::jmax (1u, numChannels), blockLength);
    sourceBlock.clear();
}

AraResampledAudioReader::~AraResampledAudioReader() = default;

bool AraResampledAudioReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                           juce::int64 startSampleInFile, int numSamples)
{
    const auto sourceChannels = (int) source->numChannels;
    const auto blockLength = sourceBlock.getNumSamples();

    for (int offset = 0; offset < numSamples; offset += chunkLength)
    {
        const auto length = std::min (chunkLength, numSamples - offset);
        const auto q = startSampleInFile + offset;
        const auto t0 = (double) q * ratio;
        const auto lo = (juce::int64) std::floor (t0);
        const auto hi = (juce::int64) std::floor ((length - 1) * ratio + t0);
        // The first output needs source samples from lo - half + 1 and the last needs them up to
        // hi + half, which makes hi - lo + 2 * half samples.
        const auto span = (int) (hi - lo) + 2 * half;

        if (! source->read (&sourceBlock, 0, span, lo - half + 1, true, true))
            return false;
        // Padded rows read past the span, so what an earlier, longer chunk left there is cleared.
        for (int c = 0; c < sourceBlock.getNumChannels(); ++c)
            sourceBlock.clear (c, span, blockLength - span);

        for (int k = 0; k < length; ++k)
        {
            const auto t = (double) (q + k) * ratio;
            const auto o = (juce::int64) std::floor (t);
            // Splits the fraction into a row and a remainder: 0.3 gives u = 307.2, hence row 307
            // and d = 0.2. The clamp keeps the following row inside the table.
            const auto u = (t - (double) o) * phases;
            const auto phase = juce::jlimit (0, phases - 1, (int) u);
            const auto d = (float) (u - phase);

            const auto* a = table.data() + (size_t) phase * (size_t) rowStride;
            const auto* b = a + rowStride;
            // The scratch block begins at source sample lo - half + 1, so this offset puts tap 0
            // on sample o - half + 1.
            const auto base = (int) (o - lo);
            const auto at = startOffsetInDestBuffer + offset + k;
            for (int c = 0; c < numDestChannels; c += 2)
            {
                const auto pair = std::min (2, numDestChannels - c);
                float values[2] = {};
                const float* from[2] = { c < sourceChannels ? sourceBlock.getReadPointer (c, base) : nullptr,
                                         c + 1 < sourceChannels ? sourceBlock.getReadPointer (c + 1, base) : nullptr };
                // A second source channel implies a first, so two are handled together when both
                // are wanted. Destination channels beyond the source's keep the zeros in values.
                if (from[1] != nullptr && pair == 2)
                    interpolate<2> (a, b, d, from, rowStride, values);
                else if (from[0] != nullptr)
                    interpolate<1> (a, b, d, from, rowStride, values);
                for (int p = 0; p < pair; ++p)
                    if (destSamples[c + p] != nullptr)
                        reinterpret_cast<float*> (destSamples[c + p])[at] = values[p];
            }
        }
    }
    return true;
}
} // namespace qorm
