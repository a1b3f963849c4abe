#pragma once

#include "processor/GainRamp.h"
#include "timeline/LivePitchCorrector.h"
#include "timeline/VocalLaneEffects.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace qorm
{
struct LiveTuning
{
    float strength = 0.0f;
    int key = 0;
    int scale = 0;   // 0 chromatic, 1 major, 2 minor
};

// The standalone live monitoring chain: the input processed into its own two-channel
// buffer. Stand-in until the chain is built: it monitors nothing (no samples held).
struct LiveVocalChain
{
    juce::AudioBuffer<float> buffer;
    VocalLaneEffects effects;
    std::unique_ptr<LivePitchCorrector> corrector;
    GainRamp gain;
    int processed = 0;
    bool active = false;

    void process (const juce::AudioBuffer<float>&, bool /*audible*/, const VocalLaneSettings&, const LiveTuning&) noexcept
    {
        processed = 0;
    }
};
} // namespace qorm
