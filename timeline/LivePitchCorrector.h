#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qorm
{
// Live pitch correction of the monitored input. Stand-in until the pitch tracker is
// built: it holds the analysis set-up the processor gives it and leaves audio as is.
struct LivePitchCorrector
{
    double sampleRate = 48000.0;
    juce::AudioBuffer<float> analysisWindow;
    int analysisHop = 0;
    double smoothing = 0.0;
    double rampIncrement = 0.0;
    double reference = 240.0;
    int lastIndex = -1, lastPeriodIndex = -1;

    void process (float*, int, float /*strength*/, int /*key*/, int /*scale*/) noexcept {}
    void reset() noexcept { analysisWindow.clear(); }
};
} // namespace qorm
