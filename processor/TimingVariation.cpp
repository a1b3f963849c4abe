/*
 * Delays a take by a slowly wandering amount, so that its timing drifts around a constant offset.
 * The audio itself seeds the random sequence, so the same samples, rate and setting give the same
 * result each time. The sequence supplies a target and a length for each segment, and the delay
 * glides from one target to the next. The output is longer than the input, to make room for the
 * delayed end.
 */
#include "processor/TimingVariation.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qorm
{
namespace
{
uint32_t xorshift (uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

double unit (uint32_t x) noexcept { return x / 4294967295.0; }

// Between about 1.8 and 3.4 seconds, and at least one sample so that the division by the length
// holds.
int segmentLength (uint32_t x, double rate) { return std::max (1, (int) std::ceil ((unit (x) * 1.6 + 1.8) * rate)); }

// FNV-1a over at most 1024 evenly spread samples, so seeding costs the same for any take.
uint32_t seedFromAudio (const float* samples, int count)
{
    const int picks = std::min (count, 1024);
    uint32_t hash = 2166136261u;
    for (int k = 0; k < picks; ++k)
    {
        // The product is formed in 64 bits, as 1023 times a long take overflows an int. For 48000
        // samples, pick 1 reads index 46.
        const auto index = (int64_t) k * count / picks;
        uint32_t bits;
        std::memcpy (&bits, samples + index, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            hash ^= (bits >> (8 * b)) & 0xffu;
            hash *= 16777619u;
        }
    }
    const auto seed = (hash ^ (uint32_t) count) * 16777619u;
    // xorshift() maps 0 to 0 for ever, so a zero seed has to be replaced.
    return seed == 0 ? 1u : seed;
}
} // namespace

juce::AudioBuffer<float> applyTimingVariation (const float* samples, int count, double rate, float timing)
{
    if (samples == nullptr || count <= 0 || ! std::isfinite (rate) || rate <= 0.0)
        return {};

    const auto amount = std::isfinite (timing) ? juce::jlimit (0.0f, 50.0f, timing) : 0.0f;
    // No variation means a plain copy with neither delay nor extra length.
    if (amount == 0.0f)
    {
        juce::AudioBuffer<float> copy (1, count);
        copy.copyFrom (0, 0, samples, count);
        return copy;
    }

    // The delay swings by this much around amount milliseconds: a setting of 50 gives 50 ± 2.7 ms,
    // so it stays positive.
    const double depthMs = amount * 2.7 / 50.0;
    const auto tail = (int64_t) std::ceil ((depthMs + amount) * rate / 1000.0);
    // Leaves room for the 4 samples added below, so that total still fits an int.
    if (2147483643LL - count < tail)
        return {};

    const auto total = count + (int) tail + 4;
    const auto maxDelay = (int) tail + 4;
    juce::AudioBuffer<float> out (1, total);
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> line (maxDelay);
    line.prepare ({ rate, (juce::uint32) 1, (juce::uint32) 1 });
    line.reset();

    auto state = xorshift (seedFromAudio (samples, count));
    const auto r1 = state;
    state = xorshift (r1);
    double from = 0.0, to = 2.0 * unit (r1) - 1.0;
    int length = segmentLength (state, rate), index = 0;

    auto* dest = out.getWritePointer (0);
    for (int n = 0; n < total; ++n, ++index)
    {
        // The old target becomes the new start, so the delay does not jump between segments.
        if (index == length)
        {
            const auto w = xorshift (state);
            state = xorshift (w);
            length = segmentLength (state, rate);
            from = to;
            to = 2.0 * unit (w) - 1.0;
            index = 0;
        }
        const double p = (double) index / length;
        // Rises from 0 to 1 with no slope at either end, passing 0.5 at p = 0.5, so segments join
        // without a kink.
        const double shape = p * p * p * (p * (6.0 * p - 15.0) + 10.0);
        const auto delay = (float) (((from + (to - from) * shape) * depthMs + amount) * rate / 1000.0);

        // Zeros after the input push the delayed remainder out of the line.
        line.pushSample (0, n < count ? samples[n] : 0.0f);
        if (delay >= 0.0f)
            line.setDelay (std::min (delay, (float) maxDelay));
        dest[n] = line.popSample (0);
    }

    const auto peak = out.getMagnitude (0, 0, total);
    // Interpolation can overshoot the input's peaks. Only a result above full scale is turned
    // down, as a whole.
    if (peak > 1.0f)
        out.applyGain (0.999969482421875f / peak);
    return out;
}
} // namespace qorm
