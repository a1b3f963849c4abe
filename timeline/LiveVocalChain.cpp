/*
 * Turns an input block into processed stereo in a buffer of its own: the first channel is clamped
 * and faded in, pitch-corrected, copied to the second channel and sent through the effects. The
 * active flag remembers whether the last block ran, so running state is reset on the first enabled
 * block and again when a running chain stops. Until prepare has sized the buffer, process acts as
 * if disabled.
 */
#include "timeline/LiveVocalChain.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
constexpr int minimumCapacity = 65536;
constexpr double fadeInSeconds = 0.005;
constexpr float inputLimit = 8.0f;
} // namespace

void LiveVocalChain::prepare (double sampleRate, int maximumBlockSize, const VocalLaneSettings& settings)
{
    const auto capacity = std::max (maximumBlockSize, minimumCapacity);
    if (work.getNumChannels() != 2 || work.getNumSamples() != capacity)
        work.setSize (2, capacity);
    work.clear();

    // 240 steps at 48 kHz, one taken per sample in process.
    inputRamp.reset ((int) std::floor (std::max (sampleRate, 1.0) * fadeInSeconds));
    inputRamp.setCurrentAndTargetValue (0.0f);
    effects.prepare (sampleRate, settings);
    pitchCorrector = LivePitchCorrector::create (sampleRate);
    count = 0;
    active = false;
}

void LiveVocalChain::restart (const VocalLaneSettings& settings) noexcept
{
    effects.reset (settings);
    if (pitchCorrector != nullptr)
        pitchCorrector->reset();
    inputRamp.setCurrentAndTargetValue (0.0f);
}

void LiveVocalChain::stop (const VocalLaneSettings& settings) noexcept
{
    // Only a running chain is reset, so a row of disabled blocks does not repeat the work.
    if (active)
        restart (settings);
    count = 0;
    active = false;
}

void LiveVocalChain::process (const juce::AudioBuffer<float>& input, bool enabled, const VocalLaneSettings& settings,
                              LivePitchSettings pitchSettings) noexcept
{
    count = 0;
    if (! enabled || work.getNumSamples() == 0)
    {
        stop (settings);
        return;
    }

    if (! active)
        restart (settings);
    active = true;
    inputRamp.setTargetValue (1.0f);

    // A block longer than the work buffer is cut to its capacity, as growing it would allocate on
    // the audio thread.
    count = std::min (input.getNumSamples(), work.getNumSamples());
    // Without an input channel the chain runs on silence.
    const auto* in = input.getNumChannels() > 0 ? input.getReadPointer (0) : nullptr;
    auto* voice = work.getWritePointer (0);
    for (int i = 0; i < count; ++i)
    {
        auto x = in != nullptr ? in[i] : 0.0f;
        x = std::isfinite (x) ? std::clamp (x, -inputLimit, inputLimit) : 0.0f;
        voice[i] = x * inputRamp.getNextValue();
    }

    if (pitchCorrector != nullptr && count > 0)
        pitchCorrector->process (voice, count, pitchSettings);

    // The voice is mono until the effects spread it.
    work.copyFrom (1, 0, work, 0, 0, count);

    // Refers to the work buffer's memory, so the effects write in place and see only the samples
    // of this block.
    juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), 2, count);
    effects.process (block, settings, count);
}
} // namespace qorm
