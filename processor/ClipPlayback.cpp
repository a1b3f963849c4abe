/*
 * Mixes the part of a clip that overlaps the current block into the output in place, keeping the
 * host's input wherever the clip's weights leave room. The blend ramp lives outside the block data
 * and carries over between calls. Paths that return while it may still be moving advance it by the
 * whole block, so its timing does not depend on whether the clip is heard.
 */
#include "processor/ClipPlayback.h"

#include <cmath>

namespace qorm
{
// The first and last samples get 0. With a fade of 240, index 120 in a long clip gives x = 0.5 and
// a gain of 0.5.
float edgeFadeGain (int index, int length, int fadeLength) noexcept
{
    if (index < 0 || index >= length || length < 2)
        return 0.0f;
    const auto fade = (float) std::max (fadeLength, 1);
    const auto a = juce::jlimit (0.0f, 1.0f, (float) index / fade);
    const auto b = juce::jlimit (0.0f, 1.0f, (float) (length - index - 1) / fade);
    const auto smooth = [] (float x) { return x * x * (3.0f - 2.0f * x); };
    return smooth (a) * smooth (b);
}

void renderClipPlaybackBlock (juce::AudioBuffer<float>& output, const ClipPlaybackBlock& clip, GainRamp& ramp,
                              std::atomic<uint8_t>& blendSnap) noexcept
{
    const auto blockLength = output.getNumSamples();
    const auto b = clip.blend;
    const bool unprocessedOnly = b <= 0.0f;
    const bool playUnprocessed = clip.importedOrAra && unprocessedOnly;

    ramp.applySnap (blendSnap, b);
    ramp.setTarget (b);
    // Read once, so the choices below hold for the whole block even if the ramp ends inside it.
    const auto rampSteps = ramp.getRemaining();

    // A recorded clip with no result is heard from the host's own track.
    if (unprocessedOnly && ! playUnprocessed && rampSteps <= 0)
        return;

    const auto L = clip.unprocessed != nullptr ? clip.unprocessedLength : 0;
    const auto P = clip.processed != nullptr ? clip.processedLength : 0;
    // While both versions can sound, the longer one sets the span, so neither is cut off.
    const int64_t v = rampSteps > 0 ? std::max (L, P) : unprocessedOnly ? L : b >= 1.0f ? P : std::max (L, P);
    // When the needed buffer or a position is missing, the host's input passes through unchanged.
    const auto* needed = unprocessedOnly ? clip.unprocessed : clip.processed;
    if (needed == nullptr || needed->getNumChannels() < 1 || v <= 0 || ! clip.clipStart || ! clip.blockStart)
    {
        ramp.advance (blockLength);
        return;
    }

    const auto clipStart = *clip.clipStart, blockStart = *clip.blockStart;
    // The overlap of clip and block: a clip starting at 1000 in a block starting at 900 begins at
    // output index 100.
    const auto from = std::max (clipStart, blockStart);
    const auto to = std::min (blockStart + blockLength, clipStart + v);
    if (from >= to)
    {
        ramp.advance (blockLength);
        return;
    }

    const auto outChannels = output.getNumChannels();
    const auto uChannels = clip.unprocessed != nullptr ? clip.unprocessed->getNumChannels() : 0;
    const auto pChannels = clip.processed != nullptr ? clip.processed->getNumChannels() : 0;
    const bool mono = outChannels == 1;
    // Folding stereo to mono scales the sum by about 0.707 for an imported or ARA clip and by 0.5,
    // a plain average, for a recorded one.
    const float unprocessedFold = clip.importedOrAra ? juce::MathConstants<float>::sqrt2 * 0.5f : 0.5f;
    // Five milliseconds, 240 samples at 48 kHz.
    const int fade = std::max (1, (int) std::lround (clip.sampleRate * 0.005));

    ramp.advance (from - blockStart);
    for (auto at = from; at < to; ++at)
    {
        const auto i = (int) (at - clipStart);
        const auto j = (int) (at - blockStart);
        const auto e = ramp.next();
        // With no ramp running, unprocessed audio plays at full level right to its ends; during a
        // blend it gets the edge fade.
        const auto a = unprocessedOnly && rampSteps <= 0 ? 1.0f : edgeFadeGain (i, L, fade);
        const auto g = edgeFadeGain (i, P, fade);
        const auto wu = (1.0f - e) * a;
        const auto wp = g * e;
        // The host's input fills what the clip weights leave over: with e at 1 and an edge gain of
        // 0.5, half of it stays, so the clip fades into the track and not into silence.
        const auto keep = std::max (0.0f, 1.0f - (wp + wu));

        for (int k = 0; k < outChannels; ++k)
        {
            float u = 0.0f, p = 0.0f;
            // The span can be longer than this buffer, so the index is checked against its own
            // length; the processed side does the same.
            if (e < 1.0f && uChannels > 0 && i < L)
                u = mono && uChannels >= 2
                        ? (clip.unprocessed->getSample (0, i) + clip.unprocessed->getSample (1, i)) * unprocessedFold
                        : clip.unprocessed->getSample (std::min (k, uChannels - 1), i);
            if (e > 0.0f && pChannels > 0 && i < P)
                p = mono && pChannels >= 2
                        ? (clip.processed->getSample (0, i) + clip.processed->getSample (1, i)) * 0.5f
                        : clip.processed->getSample (std::min (k, pChannels - 1), i);
            auto* out = output.getWritePointer (k);
            out[j] = keep * out[j] + u * wu + p * wp;
        }
    }
    // Together with the skip before the loop and the steps inside it, this adds up to exactly one
    // block.
    ramp.advance (blockStart + blockLength - to);
}
} // namespace qorm
