#pragma once

#include "timeline/VocalLaneSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace qorm
{
// The vocal lane's effects, rendered block by block: volume, a reverb send and a
// tempo-synced delay with filtered feedback, spreading the voice to stereo. After the
// material ends the effects ring on until they fall quiet or their tail length is
// used up. Settings changes glide over 20 ms. process allocates, locks and frees
// nothing; prepare sizes everything for the longest note at a rate.
class VocalLaneEffects
{
public:
    VocalLaneEffects();

    // Sizes and clears everything for a rate (44100 when it is unusable), then resets.
    void prepare (double sampleRate, const VocalLaneSettings& settings);
    // Applies the settings at once and forgets all running sound.
    void reset (const VocalLaneSettings& settings) noexcept;
    // Renders one block in place. liveSamples leading samples carry material (all of
    // them when negative); after them only the tail sounds. Returns how many leading
    // samples carry sound: the rest of the block is silence.
    int process (juce::AudioBuffer<float>& buffer, const VocalLaneSettings& settings, int liveSamples) noexcept;

    // How long the effects ring on after the material.
    static double tailSeconds (const VocalLaneSettings& settings) noexcept;
    // The reverb for a decay in seconds (clamped first).
    static juce::Reverb::Parameters reverbParameters (float decay) noexcept;

    int delayLineLength() const noexcept { return (int) delayLeft.size(); }   // test seam
    // Samples the tail may still sound for; 0 or less once it has ended.
    int64_t getTailRemaining() const noexcept { return tailRemaining; }

private:
    void applyReverbDecay (float decay) noexcept;

    double sampleRate = 44100.0;
    juce::Reverb reverb;
    std::vector<float> delayLeft, delayRight;
    uint64_t writeIndex = 0;
    int32_t filled = 0;
    int64_t tailRemaining = 0;
    int64_t quietRun = 0;
    int64_t tailSamples = 0;
    bool effectsEngaged = false;
    bool delayEngaged = false;
    float feedbackStateLeft = 0.0f, feedbackStateRight = 0.0f;
    float reverbDecay = 1.6f;
    juce::SmoothedValue<float> volumeRamp { 1.0f }, reverbRamp { 0.0f }, delayRamp { 0.0f },
        delayTimeRamp { 22050.0f }, feedbackRamp { 0.28f };
};
} // namespace qorm
