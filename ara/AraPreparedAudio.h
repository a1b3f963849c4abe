#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qorm
{
// The sample ranges a renderer needs from one source, read into memory before
// playback so that the audio thread never calls the host. With a sample-reading
// thread the constructor loads every range there, in blocks, and returns when done;
// without one, reads go straight to the reader (hosts that only render offline).
class AraPreparedAudio : public juce::TimeSliceClient
{
public:
    // Half-open, in the reader's samples.
    struct Range
    {
        int64_t start = 0, end = 0;
    };
    struct Block
    {
        int64_t start = 0, end = 0;
        juce::AudioBuffer<float> audio;
    };

    static constexpr int64_t blockLength = 65536;

    AraPreparedAudio (std::unique_ptr<juce::AudioFormatReader> reader, std::vector<Range> ranges, juce::TimeSliceThread* thread);
    ~AraPreparedAudio() override;

    // Audio thread: clears the destination's first n samples and copies what was loaded
    // of [first, first + n) into it. True when every sample of that span inside the
    // source was loaded. Without a thread it reads from the reader instead.
    bool read (juce::AudioBuffer<float>& destination, int n, int64_t first) noexcept;

    int useTimeSlice() override;

    bool preloads() const noexcept { return preloading; }   // test seam
    bool isLoaded() const noexcept { return loaded.load(); }
    int64_t getLength() const noexcept { return length; }   // test seam
    const std::vector<Range>& getRanges() const noexcept { return ranges; }   // test seam
    const std::vector<Block>& getBlocks() const noexcept { return blocks; }   // test seam
    juce::AudioFormatReader& getReader() const noexcept { return *reader; }   // test seam

    // The range clipped to the source is empty or lies inside one loaded range.
    bool covers (Range range) const noexcept;

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    int64_t length;
    std::vector<Range> ranges;
    std::vector<Block> blocks;
    juce::TimeSliceThread* loadingThread = nullptr;
    juce::WaitableEvent loadingDone;
    size_t nextBlock = 0;
    bool preloading = false;
    std::atomic<bool> loaded { true };

    JUCE_DECLARE_NON_COPYABLE (AraPreparedAudio)
};
} // namespace qorm
