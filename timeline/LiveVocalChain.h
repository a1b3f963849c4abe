#pragma once

#include "timeline/LivePitchCorrector.h"
#include "timeline/VocalLaneEffects.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace qorm
{
// The monitored microphone as the vocal lane will sound: the first input channel,
// faded in over 5 ms when monitoring starts, pitch-corrected live and sent through
// the lane's effects into a two-channel work buffer that the caller adds to its
// output. Stopping forgets all running sound. Only prepare allocates.
class LiveVocalChain
{
public:
    // Sizes the work buffer for max(maximumBlockSize, 65536) samples (reallocating only
    // when that changes), prepares the effects and makes a new pitch corrector for
    // the rate. Leaves the chain inactive. Message thread, device stopped.
    void prepare (double sampleRate, int maximumBlockSize, const VocalLaneSettings& settings);

    // One block on the audio thread. Afterwards the work buffer's two channels hold
    // getCount() samples of output (0 when disabled).
    void process (const juce::AudioBuffer<float>& input, bool enabled, const VocalLaneSettings& settings,
                  LivePitchSettings pitchSettings) noexcept;

    // Cuts every running sound; the next enabled block starts from silence.
    void stop (const VocalLaneSettings& settings) noexcept;

    const juce::AudioBuffer<float>& getWork() const noexcept { return work; }
    int getCount() const noexcept { return count; }
    bool isActive() const noexcept { return active; }   // test seam
    int getCapacity() const noexcept { return work.getNumSamples(); }   // test seam

private:
    void restart (const VocalLaneSettings& settings) noexcept;

    juce::AudioBuffer<float> work;
    juce::SmoothedValue<float> inputRamp { 0.0f };
    VocalLaneEffects effects;
    std::unique_ptr<LivePitchCorrector> pitchCorrector;
    int count = 0;
    bool active = false;
};
} // namespace qorm
