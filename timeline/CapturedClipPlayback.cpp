/*
 * Renders captured clips into audio blocks from a plan that setPlan publishes through the handoff.
 * One render path picks a single clip for each sample and blends it over what the block already
 * holds; the other writes clip after clip, replacing the block's content inside each clip's range.
 * Both mix processed with unprocessed audio by a gain ramp per clip. The ramps live in a Dsp that
 * successive plans share while it still fits, so a new plan does not by itself restart them.
 */
#include "timeline/CapturedClipPlayback.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qorm
{
namespace detail
{
// Infinities need the exact comparison, because their difference is NaN; a NaN matches nothing.
// Finite values match within a relative epsilon, so 1.0 and the next float above it count as
// equal, and the absolute bound covers values close to zero.
bool rampValuesMatch (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace detail

namespace
{
using ClipRamp = CapturedClipPlayback::ClipRamp;

// 20 ms in whole samples, 960 at 48000 Hz; 0 for a rate that gives no usable length.
int32_t rampLengthFor (double rate) noexcept
{
    const auto length = rate * 0.02;
    return std::isfinite (length) && length > 0.0 && length < 1.0e9 ? (int32_t) std::floor (length) : 0;
}

// 5 ms in samples, 240 at 48000 Hz. The result is at least 1 because smooth divides by it.
int fadeLengthFor (double rate) noexcept
{
    const auto length = rate * 0.005;
    return std::isfinite (length) && length < 1.0e9 ? std::max (1, (int) std::lround (length)) : 1;
}

// 3t^2 - 2t^3 over t clamped to 0..1.
float smooth (int64_t offset, int fadeLength) noexcept
{
    // Offset 0 gives 0, 60 of 240 gives about 0.156, and anything from 240 up gives 1. Negative
    // offsets count as 0.
    const auto t = juce::jlimit (0.0f, 1.0f, (float) offset / (float) fadeLength);
    return t * t * (3.0f - 2.0f * t);
}

// A ramp belongs to a position in the plan, so a different key means another clip now sits there
// and its gain jumps instead of gliding from the old clip's value. The target is set only on a
// real change, which leaves a ramp under way alone when a block repeats the same value.
void updateRamp (ClipRamp& ramp, int64_t key, float wanted, bool reset) noexcept
{
    if (reset || ramp.key != key)
    {
        ramp.key = key;
        ramp.gain.reset (wanted);
    }
    if (! detail::rampValuesMatch (wanted, ramp.gain.getTarget()))
        ramp.gain.setTarget (wanted);
}

// A source sample for output channel c: 0 outside the buffer, the mean of the first
// two channels for a mono output, else the nearest channel.
float readSample (const juce::AudioBuffer<float>* source, int outputChannels, int c, int64_t index) noexcept
{
    if (source == nullptr)
        return 0.0f;
    const auto channels = source->getNumChannels();
    if (channels == 0 || index < 0 || index >= source->getNumSamples())
        return 0.0f;
    const auto i = (int) index;
    if (outputChannels == 1 && channels >= 2)
        return (source->getReadPointer (0)[i] + source->getReadPointer (1)[i]) * 0.5f;
    return source->getReadPointer (std::min (c, channels - 1))[i];
}

int lengthOf (const juce::AudioBuffer<float>* buffer) noexcept
{
    return buffer != nullptr && buffer->getNumChannels() > 0 ? buffer->getNumSamples() : 0;
}
} // namespace

// Both arrays get their full size here, so rendering can index them without growing them.
CapturedClipPlayback::Dsp::Dsp (size_t clips, int32_t rampLength)
    : ramps (clips), overlapping (clips)
{
    for (auto& ramp : ramps)
    {
        ramp.gain.setLength (rampLength);
        ramp.gain.reset (1.0f);
    }
}

void CapturedClipPlayback::setPlan (Plan plan)
{
    // A Dsp with 8 ramps also serves a plan of 5 clips; a ninth clip or another sample rate needs
    // a new one. Plans published earlier hold their own pointer, so a render still using one keeps
    // its ramps.
    if (dsp == nullptr || ! (dspSampleRate == plan.sampleRate) || dsp->ramps.size() < plan.clips.size())
    {
        dsp = std::make_shared<Dsp> (plan.clips.size(), rampLengthFor (plan.sampleRate));
        dspSampleRate = plan.sampleRate;
    }

    // With several live clips the last one's start is kept; with none the previous value stays.
    for (const auto& clip : plan.clips)
        if (clip.live)
            liveClipStartSample.store (clip.startSample);

    plan.dsp = dsp;
    timelineEndSample.store (plan.timelineEndSample);
    // The slot is complete, Dsp included, before publish offers it to the renderer.
    handoff.writeSlot() = std::move (plan);
    handoff.publish();
}

void CapturedClipPlayback::renderAtPlayhead (juce::AudioBuffer<float>& block, int64_t blockStart, float liveBlend,
                                             bool useLiveBlend, bool resetRamps, int64_t skipStart,
                                             int64_t skipLength) noexcept
{
    const auto& plan = handoff.acquireLatest();
    auto* state = plan.dsp.get();
    if (state == nullptr)
        return;

    const auto samples = block.getNumSamples();
    const auto channels = block.getNumChannels();
    const auto count = std::min (plan.clips.size(), state->ramps.size());
    auto& ramps = state->ramps;

    // Once every ramp has settled, stepping them changes nothing, so the per-sample
    // pass over all ramps stops. Only clips that overlap the block can be chosen.
    int moving = 0, overlapping = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const auto& clip = plan.clips[i];
        updateRamp (ramps[i], clip.key, useLiveBlend && clip.live ? liveBlend : clip.blend, resetRamps);
        moving += ramps[i].gain.getRemaining() > 0 ? 1 : 0;
        // Ranges are half-open: for a block of 512 samples at 1000, a clip ending at 1000 or
        // starting at 1512 is left out. Indices are stored in plan order, which the choice below
        // relies on.
        if (clip.startSample < blockStart + samples && clip.endSample > blockStart)
            state->overlapping[(size_t) overlapping++] = (int32_t) i;
    }

    const auto fadeLength = fadeLengthFor (plan.sampleRate);
    // A length of zero or less makes the range empty. Skipped samples keep their content and do
    // not advance the ramps.
    const auto skipEnd = skipLength > 0 ? skipStart + skipLength : skipStart;

    for (int n = 0; n < samples; ++n)
    {
        const auto p = blockStart + n;
        if (p >= skipStart && p < skipEnd)
            continue;

        // Ramps of clips that are not chosen step too, so a clip that becomes audible later in the
        // block has its blend up to date.
        if (moving > 0)
        {
            moving = 0;
            for (size_t i = 0; i < count; ++i)
            {
                auto& ramp = ramps[i].gain;
                if (ramp.getRemaining() > 0)
                {
                    ramp.next();
                    moving += ramp.getRemaining() > 0 ? 1 : 0;
                }
            }
        }

        int chosen = -1;
        // Searching backwards lets the later clip in the plan win where two overlap.
        for (int k = overlapping; --k >= 0;)
        {
            const auto& clip = plan.clips[(size_t) state->overlapping[(size_t) k]];
            if (clip.startSample <= p && p < clip.endSample)
            {
                chosen = state->overlapping[(size_t) k];
                break;
            }
        }
        if (chosen < 0)
            continue;

        const auto& clip = plan.clips[(size_t) chosen];
        const auto gain = ramps[(size_t) chosen].gain.getCurrent();
        if (gain <= 0.0f || clip.processed == nullptr)
            continue;

        // Each buffer is read on its own axis: the unprocessed audio from the clip's
        // source offset, the result from where it begins on that axis. Each fades in
        // where its coverage inside the clip begins and out where the buffer ends.
        const auto* original = clip.original.get();
        const auto* processed = clip.processed.get();
        // With sourceOffset 1000, processedOffset 1200 and index 300, s is 1300 and q is 100. The
        // smaller of index and the buffer position measures the distance from whichever began
        // later, the clip or the buffer.
        const auto index = p - clip.startSample;
        const auto s = clip.sourceOffset + index;
        const auto q = s - clip.processedOffset;
        const auto la = lengthOf (original);
        const auto lb = lengthOf (processed);

        const auto wa = s >= 0 && s < la && la > 1
                            ? (1.0f - gain) * smooth (std::min (index, s), fadeLength) * smooth (la - s - 1, fadeLength)
                            : 0.0f;
        const auto wb = q >= 0 && q < lb && lb > 1
                            ? gain * smooth (std::min (index, q), fadeLength) * smooth (lb - q - 1, fadeLength)
                            : 0.0f;
        // The block's own content takes the weight left over. At gain 0.75, well inside both
        // buffers, the weights are 0.25, 0.75 and 0; on the first sample of a result that starts
        // inside the clip, wb is 0 and wk becomes 0.75.
        const auto wk = std::max (0.0f, 1.0f - (wa + wb));

        for (int c = 0; c < channels; ++c)
        {
            auto* out = block.getWritePointer (c);
            out[n] = wb * readSample (processed, channels, c, q) + wa * readSample (original, channels, c, s) + wk * out[n];
        }
    }
}

void CapturedClipPlayback::renderTimeline (juce::AudioBuffer<float>& block, int64_t blockStart, float liveBlend,
                                           bool resetRamps) noexcept
{
    const auto& plan = handoff.acquireLatest();
    auto* state = plan.dsp.get();
    if (state == nullptr)
        return;

    const auto fadeLength = fadeLengthFor (plan.sampleRate);
    const auto count = std::min (plan.clips.size(), state->ramps.size());
    for (size_t i = 0; i < count; ++i)
    {
        const auto& clip = plan.clips[i];
        // A pending clip leaves both the block and its ramp untouched.
        if (clip.tuningPending)
            continue;
        auto& ramp = state->ramps[i];
        updateRamp (ramp, clip.key, clip.processed != nullptr ? (clip.live ? liveBlend : clip.blend) : 0.0f, resetRamps);
        renderClip (block, blockStart, clip, fadeLength, ramp.gain);
    }
}

// Shortens a take so it stops where the next clip begins: at position 4800 with count 512, a clip
// starting at 5000 leaves 200. Clips that end by takeStart are ignored, and an overdub plan is not
// limited. hitClip is only ever set to true here, so the caller must clear it first.
int CapturedClipPlayback::clampTake (int64_t blockPosition, int64_t takeStart, int count, bool& hitClip) noexcept
{
    const auto& plan = handoff.acquireLatest();
    if (plan.overdub)
        return count;
    for (const auto& clip : plan.clips)
    {
        if (clip.endSample <= takeStart)
            continue;
        const auto room = std::max<int64_t> (0, clip.startSample - blockPosition);
        // Equality counts as a hit too, since the next block would begin on the clip. Narrowing
        // count as the loop goes finds the nearest clip in any plan order.
        if (room <= count)
        {
            count = (int) room;
            hitClip = true;
        }
    }
    return count;
}

void CapturedClipPlayback::renderClip (juce::AudioBuffer<float>& block, int64_t blockStart, const PlaybackClip& clip,
                                       int fadeLength, GainRamp& ramp) noexcept
{
    const auto* original = clip.original.get();
    const auto* processed = clip.processed.get();
    const auto originalLength = lengthOf (original);
    const int64_t samples = block.getNumSamples();
    const auto channels = block.getNumChannels();
    // Limits the clip to the block; a clip wholly outside gives from equal to to, and its ramp
    // does not move.
    const auto from = juce::jlimit<int64_t> (0, samples, clip.startSample - blockStart);
    const auto to = juce::jlimit<int64_t> (0, samples, clip.endSample - blockStart);
    const auto clipLength = clip.endSample - clip.startSample;
    const auto lb = lengthOf (processed);
    // The result fades only where it starts or ends inside the clip. With both offsets 1000, a
    // clip of 5000 samples and a result of 4000, it fades out but not in; fading at a covered edge
    // would let unprocessed audio through.
    const bool fadesIn = clip.processedOffset > clip.sourceOffset;
    const bool fadesOut = clip.processedOffset + lb < clipLength + clip.sourceOffset;

    for (auto i = from; i < to; ++i)
    {
        const auto gain = ramp.next();
        const auto o = blockStart + i - clip.startSample;
        const auto s = clip.sourceOffset + o;
        const auto q = s - clip.processedOffset;

        float r = 0.0f;
        if (lb > 0 && s >= clip.processedOffset && s < clip.processedOffset + lb)
            r = gain * (fadesIn ? smooth (s - clip.processedOffset, fadeLength) : 1.0f)
                * (fadesOut ? smooth (clip.processedOffset + lb - s - 1, fadeLength) : 1.0f);

        // A clip at 0 starts without a fade-in; the clip that ends the timeline ends without a fade-out.
        const auto edge = (clip.startSample > 0 ? smooth (o, fadeLength) : 1.0f)
                          * (clip.endSample < clip.timelineEndSample ? smooth (clipLength - o - 1, fadeLength) : 1.0f);

        for (int c = 0; c < channels; ++c)
        {
            const auto unprocessed = s < originalLength ? readSample (original, channels, c, s) : 0.0f;
            block.getWritePointer (c)[i] = ((1.0f - r) * unprocessed + r * readSample (processed, channels, c, q)) * edge;
        }
    }
}
} // namespace qorm
