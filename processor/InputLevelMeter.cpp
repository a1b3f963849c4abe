/*
 * Turns each captured block into one level with a time stamp, which readers take without locks and
 * ignore once it is too old.
 */
#include "processor/InputLevelMeter.h"

#include <cmath>

namespace qorm
{
void InputLevelMeter::update (const juce::AudioBuffer<float>& block, int count, int channels) noexcept
{
    update (block, count, channels, juce::Time::getMillisecondCounter());
}

void InputLevelMeter::update (const juce::AudioBuffer<float>& block, int count, int channels, uint32_t nowMs) noexcept
{
    count = juce::jlimit (0, block.getNumSamples(), count);
    channels = juce::jlimit (0, block.getNumChannels(), channels);

    double db = -60.0;
    if (count >= 1 && channels >= 1)
    {
        double loudest = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const auto* in = block.getReadPointer (c);
            double sum = 0.0;
            // Non-finite samples add nothing but still count in the mean.
            for (int i = 0; i < count; ++i)
                if (std::isfinite (in[i]))
                    sum += (double) in[i] * in[i];
            loudest = std::max (loudest, std::sqrt (sum / count));
        }
        // Digital silence skips the logarithm, which would be minus infinity, and keeps the -60 dB
        // floor.
        if (loudest > 0.0)
            db = std::max (20.0 * std::log10 (loudest), -60.0);
    }
    // An RMS of 0.1 is -20 dB and gives 40 / 60, about 0.67.
    level.store ((float) juce::jlimit (0.0, 1.0, (db + 60.0) / 60.0));
    // Stored after the level, so a reader that sees the new stamp does not pair it with an older
    // level.
    stampMs.store (nowMs);
}

float InputLevelMeter::read (bool capturing) const noexcept { return read (capturing, juce::Time::getMillisecondCounter()); }

float InputLevelMeter::read (bool capturing, uint32_t nowMs) const noexcept
{
    // Unsigned subtraction survives the counter's wrap: a stamp of 4294967290 read at 10 gives an
    // age of 16 ms.
    return capturing && (uint32_t) (nowMs - stampMs.load()) <= maxAgeMs ? level.load() : 0.0f;
}
} // namespace qorm
