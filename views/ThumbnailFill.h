#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>

namespace qorm
{
// Fills a thumbnail with a reader's levels on a time-slice thread, as many large blocks
// a slice as fit in a few milliseconds. JUCE's own reader source reads 131072 samples
// a slice, 512 at a time, and its thread rests a millisecond after each slice: a
// ten-minute clip spent a quarter of a second resting alone.
class ThumbnailFill final : private juce::TimeSliceClient
{
public:
    // Resets the thumbnail to the reader's channels, rate and length and starts at
    // once. The thumbnail must outlive the fill.
    ThumbnailFill (juce::TimeSliceThread& thread, juce::AudioThumbnail& thumbnail,
                   std::unique_ptr<juce::AudioFormatReader> reader);
    // Leaves the thread, after the slice running now if there is one.
    ~ThumbnailFill() override;

    bool isFinished() const noexcept { return finished.load(); }

private:
    int useTimeSlice() override;

    juce::TimeSliceThread& thread;
    juce::AudioThumbnail& thumbnail;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> block;
    juce::int64 next = 0;
    std::atomic<bool> finished { false };

    JUCE_DECLARE_NON_COPYABLE (ThumbnailFill)
};
} // namespace qorm
