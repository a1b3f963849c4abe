#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace qorm
{
// The live overview of a take: one (maximum, minimum) pair per group of samples. Sized
// on the message thread before the take; fed by the audio thread without allocating;
// read by the views while it grows.
class PeakStrip
{
public:
    static constexpr int minSamplesPerPoint = 256;
    static constexpr int64_t maxPoints = 262144;

    // Room for a take of capacity samples, every point zeroed. Message thread only,
    // while no take is being captured.
    void prepare (int64_t capacity, double sampleRate);
    // Audio thread: the counters start again for a new take.
    void resetCounters() noexcept;
    // Audio thread: the first count samples of the block, all channels together.
    void feed (const juce::AudioBuffer<float>& block, int count) noexcept;

    int getSamplesPerPoint() const noexcept { return samplesPerPoint; }
    int getMaxPoints() const noexcept { return pointCapacity; }
    int getPointCount() const noexcept { return filledPoints.load(); }
    double getSampleRate() const noexcept { return sampleRate; }
    // (maximum, minimum) of a finished point; zeros beyond the filled ones.
    std::pair<float, float> point (int index) const noexcept;

private:
    std::unique_ptr<std::atomic<float>[]> points;   // maximum, minimum, ...
    int pointCapacity = 0;
    int samplesPerPoint = minSamplesPerPoint;
    double sampleRate = 44100.0;
    std::atomic<int> filledPoints { 0 };
    int sampleCounter = 0;
    float runningMax = 0.0f, runningMin = 0.0f;
};
} // namespace qorm
