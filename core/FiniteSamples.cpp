/*
 * Scans a buffer channel by channel, stopping at the first NaN or infinity; a buffer without
 * channels or samples passes.
 */
#include "core/FiniteSamples.h"

#include <cmath>

namespace qorm
{
bool allSamplesFinite (const juce::AudioBuffer<float>& audio) noexcept
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto* samples = audio.getReadPointer (c);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                return false;
    }
    return true;
}
} // namespace qorm
