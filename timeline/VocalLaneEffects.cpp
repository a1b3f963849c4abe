/*
 * Applies a volume to a signal and adds a reverb and a feedback delay, both fed from the
 * volume-scaled input, then lets them ring out after the input ends. prepare sizes the delay lines
 * and ramps for a sample rate and must come before process for the delay to sound; reset starts a
 * new pass with the same lines. process works in place and carries ramps, lines and tail counters
 * from block to block, so consecutive blocks must arrive in order.
 */
#include "timeline/VocalLaneEffects.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
constexpr double longestNoteSeconds = 6.0;   // "1/1" at 40 BPM
constexpr double rampSeconds = 0.02;
constexpr float quietLevel = 0.000031623f;   // -90 dBFS
constexpr float feedbackSmoothing = 0.45f;
constexpr float reverbReturn = 0.5f, delayReturn = 0.65f;
constexpr double reverbTailSeconds = 16.0;
constexpr double echoFloor = 0.00001;        // echoes are counted until they fall below this

// A rate that is zero, negative or not finite would break the line length and the ramps, so 44100
// stands in.
double usableRate (double rate) { return std::isfinite (rate) && rate > 0.0 ? rate : 44100.0; }
} // namespace

VocalLaneEffects::VocalLaneEffects() { reverb.setParameters (reverbParameters (reverbDecay)); }

// The settings object is built only to borrow its clamping of decay; the other values in it are
// unused.
juce::Reverb::Parameters VocalLaneEffects::reverbParameters (float decay) noexcept
{
    const auto d = VocalLaneSettings { 1.0f, 0.0f, 0.0f, 120.0f, 2, 0.28f, decay }.clamped().decay;
    juce::Reverb::Parameters p;
    // Inverts JUCE's comb feedback, roomSize * 0.28 + 0.7. Decay 1.6 means feedback 0.854 and size
    // 0.55, returned directly to avoid rounding; 3.2 takes the square root, about 0.924, giving
    // about 0.80.
    p.roomSize = d == 1.6f ? 0.55f : std::clamp ((std::pow (0.854f, 1.6f / d) - 0.7f) / 0.28f, 0.0f, 1.0f);
    p.damping = 0.55f;
    p.wetLevel = 1.0f;
    p.dryLevel = 0.0f;
    p.width = 1.0f;
    p.freezeMode = 0.0f;
    return p;
}

// Feedback 0.5 needs 17 repeats to fall below the floor, so a 0.5 s note gives 0.5 * 19 + 0.5 = 10
// s. The effects run side by side, so the longer tail counts, not the sum.
double VocalLaneEffects::tailSeconds (const VocalLaneSettings& settings) noexcept
{
    const auto s = settings.clamped();
    double repeats = 0.0;
    if (s.feedback > 0.0f)
        repeats = std::ceil (std::log (echoFloor) / std::log ((double) s.feedback));
    const auto delayTail = s.delay > 0.0f ? s.noteSeconds() * (repeats + 2.0) + 0.5 : 0.0;
    const auto reverbTail = s.reverb > 0.0f ? reverbTailSeconds : 0.0;
    return std::max (delayTail, reverbTail);
}

void VocalLaneEffects::prepare (double rate, const VocalLaneSettings& settings)
{
    sampleRate = usableRate (rate);
    // At 48000 Hz this is 288002 samples; the spare two leave room for the interpolated read's
    // neighbour.
    const auto lineLength = (size_t) std::ceil (sampleRate * longestNoteSeconds) + 2;
    delayLeft.assign (lineLength, 0.0f);
    delayRight.assign (lineLength, 0.0f);

    const auto rampLength = (int) std::floor (sampleRate * rampSeconds);
    for (auto* ramp : { &volumeRamp, &reverbRamp, &delayRamp, &delayTimeRamp, &feedbackRamp })
        ramp->reset (rampLength);

    reset (settings);
}

void VocalLaneEffects::reset (const VocalLaneSettings& settings) noexcept
{
    const auto s = settings.clamped();
    reverb.setParameters (reverbParameters (s.decay));
    // Comes after setParameters so that the reverb's smoothed values snap to the new decay instead
    // of gliding.
    reverb.setSampleRate (sampleRate);   // clears the reverb's lines
    reverbDecay = s.decay;

    // The delay lines keep their old contents; only `filled` positions are ever read.
    writeIndex = 0;
    filled = 0;
    tailRemaining = 0;
    quietRun = 0;
    effectsEngaged = false;
    delayEngaged = false;
    feedbackStateLeft = feedbackStateRight = 0.0f;

    // Set outright here, whereas process only ever raises it.
    tailSamples = (int64_t) std::ceil (tailSeconds (settings) * sampleRate);

    // Current and target move together, so a new pass starts at its settings without a ramp.
    volumeRamp.setCurrentAndTargetValue (s.volume);
    reverbRamp.setCurrentAndTargetValue (s.reverb);
    delayRamp.setCurrentAndTargetValue (s.delay);
    feedbackRamp.setCurrentAndTargetValue (s.feedback);
    delayTimeRamp.setCurrentAndTargetValue ((float) s.delaySamples (sampleRate));
}

// Leaves the reverb's lines alone, so a decay change in mid-signal doesn't cut what is ringing.
void VocalLaneEffects::applyReverbDecay (float decay) noexcept
{
    reverb.setParameters (reverbParameters (decay));
    reverbDecay = decay;
}

// Samples from liveSamples on are tail, and a negative value makes the whole buffer live. Tail
// samples are still read as input, so anything in them is heard. Returns how many samples from the
// start were produced; the rest are zeroed.
int VocalLaneEffects::process (juce::AudioBuffer<float>& buffer, const VocalLaneSettings& settings, int liveSamples) noexcept
{
    const auto s = settings.clamped();
    if (s.decay != reverbDecay)
        applyReverbDecay (s.decay);

    volumeRamp.setTargetValue (s.volume);
    reverbRamp.setTargetValue (s.reverb);
    delayRamp.setTargetValue (s.delay);
    feedbackRamp.setTargetValue (s.feedback);
    delayTimeRamp.setTargetValue ((float) s.delaySamples (sampleRate));
    // Never shortened during a pass, because echoes made under longer settings may still be
    // sounding.
    tailSamples = std::max (tailSamples, (int64_t) std::ceil (tailSeconds (s) * sampleRate));

    const auto n = buffer.getNumSamples();
    const auto channels = buffer.getNumChannels();
    const auto limit = liveSamples < 0 ? n : std::min (liveSamples, n);
    const auto size = (int32_t) delayLeft.size();
    // Must outlast the gap between two echoes, or that silence would end the tail. At 48000 Hz a
    // delay of 24000 samples gives 28800; short delays get the plain 14400.
    const auto quietLimitWithDelay = [this] (float time)
    { return (int64_t) std::ceil (std::max (sampleRate * 0.1 + time, sampleRate * 0.3)); };
    const auto quietLimitPlain = (int64_t) std::ceil (sampleRate * 0.3);

    auto* const* out = buffer.getArrayOfWritePointers();
    int produced = 0;
    for (int i = 0; i < n; ++i)
    {
        // Once the tail has run out, ramps, reverb and delay lines stand still for the remaining
        // samples.
        if (i >= limit && tailRemaining <= 0)
        {
            for (int c = 0; c < channels; ++c)
                out[c][i] = 0.0f;
            continue;
        }

        produced = i + 1;
        const auto vol = volumeRamp.getNextValue();
        const auto rev = reverbRamp.getNextValue();
        const auto dly = delayRamp.getNextValue();
        const auto time = delayTimeRamp.getNextValue();
        // Kept below 1 so that the repeats die away.
        const auto fb = std::clamp (feedbackRamp.getNextValue(), 0.0f, 0.75f);

        float left = 0.0f, right = 0.0f;
        if (channels > 0)
        {
            left = out[0][i];
            right = channels > 1 ? out[1][i] : left;
            // A NaN or infinity would circulate in the reverb and the feedback loop, so it becomes
            // silence.
            left = std::isfinite (left) ? left * vol : 0.0f;
            right = std::isfinite (right) ? right * vol : 0.0f;
        }

        // Both flags stay set until reset, so a send turned down to 0 still rings out.
        effectsEngaged = effectsEngaged || rev > 0.0f || dly > 0.0f;
        delayEngaged = delayEngaged || dly > 0.0f;

        float wetLeft = 0.0f, wetRight = 0.0f, delayedLeft = 0.0f, delayedRight = 0.0f;
        if (effectsEngaged)
        {
            wetLeft = rev * left;
            wetRight = rev * right;
            reverb.processStereo (&wetLeft, &wetRight, 1);
        }
        if (effectsEngaged && size > 0)   // no lines before the first prepare
        {
            // The read point trails the write point and wraps below 0: size 288002, writeIndex 100
            // and time 24000.5 give base -23901, i0 264101 and frac 0.5.
            const auto position = (float) writeIndex - time;
            const auto base = std::floor (position);
            const auto i0 = (size + ((int32_t) base % size)) % size;
            const auto i1 = (i0 + 1) % size;
            const auto frac = position - base;
            const auto read = [this, i0, i1, frac] (const std::vector<float>& line)
            {
                // Positions not yet written since reset may hold an earlier pass and count as 0.
                const auto x0 = i0 < filled ? line[(size_t) i0] : 0.0f;
                const auto x1 = i1 < filled ? line[(size_t) i1] : 0.0f;
                return x0 + (x1 - x0) * frac;
            };
            delayedLeft = read (delayLeft);
            delayedRight = read (delayRight);

            // A one-pole low-pass inside the loop: the first echo is heard unfiltered, and each
            // further repeat gets duller.
            feedbackStateLeft += feedbackSmoothing * (delayedLeft - feedbackStateLeft);
            feedbackStateRight += feedbackSmoothing * (delayedRight - feedbackStateRight);
            delayLeft[(size_t) writeIndex] = feedbackStateLeft * fb + dly * left;
            delayRight[(size_t) writeIndex] = feedbackStateRight * fb + dly * right;

            writeIndex = (writeIndex + 1) % (uint64_t) size;
            filled = std::min (filled + 1, size);
        }

        const auto outLeft = wetLeft * reverbReturn + left + delayedLeft * delayReturn;
        const auto outRight = wetRight * reverbReturn + right + delayedRight * delayReturn;

        // Mono gets the mean of both sides; with more channels, even ones carry left and odd ones
        // right.
        if (channels == 1)
            out[0][i] = (outLeft + outRight) * 0.5f;
        else
            for (int c = 0; c < channels; ++c)
                out[c][i] = (c % 2 == 0) ? outLeft : outRight;

        if (i < limit)
        {
            // Each live sample, even a silent one, restores the full tail, so the countdown starts
            // after the last of them.
            tailRemaining = effectsEngaged ? tailSamples : 0;
            quietRun = 0;
        }
        else
        {
            --tailRemaining;
            // Both sides must stay quiet without a break; one louder sample restarts the count.
            quietRun = std::max (std::abs (outLeft), std::abs (outRight)) < quietLevel ? quietRun + 1 : 0;
            const auto quietLimit = delayEngaged ? quietLimitWithDelay (time) : quietLimitPlain;
            if (quietRun > quietLimit)
                tailRemaining = 0;
        }
    }
    return produced;
}
} // namespace qorm
