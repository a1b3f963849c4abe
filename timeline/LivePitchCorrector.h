#pragma once

#include "timeline/NoteTargetTracker.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qorm
{
// Settings of live correction, passed with every block and clamped in place.
struct LivePitchSettings
{
    float amount = 0.0f;   // 0..1; 0 switches correction off
    int key = 0;           // pitch class of the key, 0 = C
    int scaleMode = 0;     // 0 chromatic, 1 major, 2 minor
};

// Pitch correction of a live mono voice on the audio thread. The 8 kHz detector runs
// every 10 ms on the incoming signal and the offline tuning's note choice sets the
// shift; two-period Hann grains cut around the input's pitch marks are laid out again
// at a spacing changed by the pitch ratio. While correction is on the output lags the
// input by 10 ms; switching it on or off crossfades over 5 ms; unvoiced passages pass
// through (delayed). Everything is sized by create; process allocates nothing.
class LivePitchCorrector
{
public:
    static constexpr int maxGrains = 40;

    // A rate outside 8000..384000 Hz (or not finite) becomes 48000.
    static std::unique_ptr<LivePitchCorrector> create (double sampleRate);

    // Back to the state after create, without allocating.
    void reset() noexcept;
    // Corrects count samples in place.
    void process (float* samples, int count, LivePitchSettings& settings) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }   // test seam
    int latencySamples() const noexcept { return delay; }   // test seam
    bool isVoiced() const noexcept { return voiced; }   // test seam
    int activeGrains() const noexcept { return (int) grainCount; }   // test seam

private:
    struct Grain
    {
        double outputCentre = 0.0, inputCentre = 0.0, period = 0.0;
    };

    explicit LivePitchCorrector (double sampleRate);

    void detect (const LivePitchSettings& settings) noexcept;
    float synthesize (float fallback) noexcept;
    float historyAt (int64_t position) const noexcept;
    double readInterpolated (double position) const noexcept;

    std::array<float, 512> window {};
    std::vector<float> history;
    double sampleRate = 48000.0;
    double downsamplePhase = 0.0;
    double downsampleSum = 0.0;
    NoteTargetTracker tracker;   // the smoothed shift and the held note
    double ratio = 1.0;          // 2^(shift / 12), kept with the shift
    float wetGain = 0.0f;
    float wetCoefficient = 0.0f;
    float enableGain = 0.0f;
    float enableStep = 0.0f;
    int32_t binCount = 0;
    int32_t filled = 0;
    int32_t windowIndex = 0;
    int32_t sinceDetection = 0;
    int32_t delay = 0;
    int64_t sampleCounter = 0;
    int32_t lastKey = -1;
    int32_t lastScaleMode = -1;
    bool voiced = false;
    std::array<Grain, maxGrains> grains {};
    uint64_t grainCount = 0;
    double period = 240.0;
    double lastMark = 0.0;
    double nextOutputMark = 0.0;
    bool synthesisStarted = false;
    bool hasMark = false;
    bool enableInitialised = false;
};
} // namespace qorm
