#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace qorm
{
// The live overview of a take: one {top, bottom} pair per group of samples. Sized on
// the message thread before the take; filled by the audio thread without allocating;
// drawn by the views while it grows.
class PeakStrip
{
public:
    static constexpr int minSamplesPerPoint = 256;
    static constexpr int64_t pointLimit = 262144;

    // Largest sample and largest negative excursion of a point, each within 0..1.
    struct Pair
    {
        float top = 0.0f, bottom = 0.0f;
    };

    // Room for a take of capacity samples, every point zeroed. Message thread only,
    // while no take is being captured.
    void prepare (int64_t capacity, double sampleRate);
    // A new take starts: counters and the running pair go back to 0; the points stay.
    void resetCounters() noexcept;

    // Audio thread: the first numSamples of the block, all channels together. The
    // unfinished point is written at the end of every block.
    void addBlock (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // The recording between two times across bounds, mirrored around its centre line.
    // A non-positive secondsPerPixel spreads the range over the width.
    juce::Path makePath (juce::Rectangle<float> bounds, double startSeconds, double endSeconds,
                         double secondsPerPixel) const;

    int getSamplesPerPoint() const noexcept { return samplesPerPoint; }   // test seam
    double getSampleRate() const noexcept { return sampleRate; }
    // Samples that readers may use; only grows while a take records.
    int getPublishedCount() const noexcept { return publishedCount.load (std::memory_order_acquire); }
    double getRecordedSeconds() const noexcept;   // test seam
    // Zeros for a point no published sample has reached yet.
    Pair point (int index) const noexcept;   // test seam

private:
    Pair maximumOver (int from, int to) const noexcept;

    std::unique_ptr<std::atomic<float>[]> points;   // top, bottom, top, bottom, ...
    int samplesPerPoint = minSamplesPerPoint;
    int maxPoints = 0;
    int sampleCount = 0;
    double sampleRate = 0.0;
    float runningTop = 0.0f, runningBottom = 0.0f;
    std::atomic<int> publishedCount { 0 };

    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
};
} // namespace qorm
