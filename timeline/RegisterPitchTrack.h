#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace qorm
{
// What the register analysis concludes from the gathered pitch values.
struct RegisterSummary
{
    int32_t registerKind = 0;   // 0 unknown, 1 lower, 2 higher
    double medianHz = 0.0;
    double confidence = 0.0;       // share of the values on the winning side
    double voicedFraction = 0.0;   // values / frames examined
    double lowHz = 0.0;            // 5th percentile
    double highHz = 0.0;           // 95th percentile
};

// The pitch values of one register analysis: 512-sample frames of 8 kHz audio every
// 20 ms, each giving at most one value.
struct RegisterPitchTrack
{
    uint64_t frameCount = 0;
    std::vector<double> pitchesHz;

    // Appends the frames of one 8 kHz block, to the end.
    void analyse (const std::vector<float>& samples8kHz);
    RegisterSummary summarize() const;
};

// Appends the frames of one 8 kHz block, checking mayContinue before every frame and
// stopping when it returns false. A non-finite sample ends the block at its frame
// (which still counts).
void estimateFramePitches (const std::vector<float>& samples8kHz, RegisterPitchTrack& track,
                           const std::function<bool()>& mayContinue);

// Box averages of count samples at sampleRate, trunc(count x 8000 / sampleRate) of them.
std::vector<float> downsampleTo8kHz (const float* samples, int64_t count, double sampleRate);

// {"status", "register", "medianHz", "confidence", "voicedFraction"[, "lowHz", "highHz"]}:
// the low and high keys only when 0 < lowHz <= highHz.
juce::var makeRegisterStatusJson (const juce::String& status, const RegisterSummary& summary);
} // namespace qorm
