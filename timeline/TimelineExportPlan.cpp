/*
 * Mixes one clip into one block, sample by sample. mixExportClip cuts the clip to the block, maps
 * each position onto both buffers, crossfades dry and processed audio and applies the edge fades.
 * It keeps no state, and the gains follow from absolute positions, so block boundaries don't
 * change the result.
 */
#include "timeline/TimelineExportPlan.h"

#include <algorithm>

namespace qorm
{
namespace
{
// Smoothstep with flat ends: 0.25 gives 0.15625, 0.5 gives 0.5, and values outside 0 to 1 are held
// at the nearer end.
float smooth (double x) noexcept
{
    const auto t = (float) std::clamp (x, 0.0, 1.0);
    return (3.0f - 2.0f * t) * t * t;
}

// Channel c of a buffer at a position, 0 outside it; one output channel hears the mean
// of two.
float readAt (const juce::AudioBuffer<float>& audio, int64_t position, int channel, int outputChannels) noexcept
{
    const auto channels = audio.getNumChannels();
    if (channels == 0 || position < 0 || position >= audio.getNumSamples())
        return 0.0f;
    const auto i = (int) position;
    if (outputChannels == 1 && channels == 2)
        return 0.5f * (audio.getSample (0, i) + audio.getSample (1, i));
    return audio.getSample (std::min (channel, channels - 1), i);
}
} // namespace

void mixExportClip (juce::AudioBuffer<float>& block, int64_t blockStart, const TimelineExportClip& clip,
                    const juce::AudioBuffer<float>& source, const juce::AudioBuffer<float>& processed,
                    int fadeLength) noexcept
{
    const auto n = (int64_t) block.getNumSamples();
    const auto first = std::max (clip.startSample, blockStart);
    const auto last = std::min (clip.endSample, blockStart + n);
    if (first >= last)
        return;

    // At least 1, since it divides below; even then the first faded sample is silent.
    const auto fade = (double) std::max (fadeLength, 1);
    const auto clipLength = clip.endSample - clip.startSample;
    const auto processedLength = (int64_t) processed.getNumSamples();
    const bool hasProcessed = processed.getNumChannels() > 0 && processedLength > 0;
    // The blend ramps only where a processed edge falls inside the visible part; elsewhere a ramp
    // would dip to dry for no reason.
    const bool processedStartsInside = clip.sourceStartSample < clip.processedStartSample;
    const bool processedEndsInside = clip.processedStartSample + processedLength < clip.sourceStartSample + clipLength;
    const bool fadeIn = clip.startSample > 0;
    const bool fadeOut = clip.endSample < clip.contentEndSamples;
    const auto outputChannels = block.getNumChannels();

    for (auto p = first; p < last; ++p)
    {
        // With startSample 1000, sourceStartSample 200 and processedStartSample 500, p 1400 gives
        // l 400, s 600 and q 100.
        const auto l = p - clip.startSample;
        const auto s = l + clip.sourceStartSample;
        const auto q = s - clip.processedStartSample;

        float r = 0.0f;
        if (hasProcessed && q >= 0 && q < processedLength)
        {
            const auto a = processedStartsInside ? smooth ((double) q / fade) : 1.0f;
            const auto b = processedEndsInside ? smooth ((double) (processedLength - q - 1) / fade) : 1.0f;
            r = clip.blend * a * b;
        }

        // The first sample has l 0 and the last has clipLength - l - 1 equal to 0, so a faded edge
        // reaches silence.
        auto e = fadeIn ? smooth ((double) l / fade) : 1.0f;
        if (fadeOut)
            e *= smooth ((double) (clipLength - l - 1) / fade);

        const auto i = (int) (p - blockStart);
        for (int c = 0; c < outputChannels; ++c)
        {
            const auto dry = readAt (source, s, c, outputChannels);
            const auto wet = readAt (processed, q, c, outputChannels);
            block.setSample (c, i, ((1.0f - r) * dry + r * wet) * e);
        }
    }
}
} // namespace qorm
