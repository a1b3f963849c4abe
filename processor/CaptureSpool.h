#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>

namespace qorm
{
// The disk copy of a long take. The audio thread pushes captured blocks into a
// threaded writer's FIFO; the "QORM capture writer" thread writes them as 32-bit float
// WAV (into a temporary file unless a path is given); when the take ends, the whole
// file is read back into memory.
class CaptureSpool : public juce::AudioFormatWriter::ThreadedWriter::IncomingDataReceiver
{
public:
    // Sees every block the writer has written, starting at sample 0; false or an
    // exception marks the spool failed.
    using DataCallback = std::function<bool (juce::int64 firstSample, const juce::AudioBuffer<float>& block,
                                             int offset, int count)>;

    static constexpr int chunkSamples = 4096;
    static constexpr int fifoSamples = 65536;
    static constexpr int streamBufferBytes = 32768;
    static constexpr juce::int64 maxReadBackValues = 33554432;   // samples x channels: 128 MiB of floats

    CaptureSpool (double sampleRate, int channels, const juce::String& path, DataCallback callback);
    ~CaptureSpool() override;

    bool hasWriter() const noexcept { return writer != nullptr; }
    int getNumChannels() const noexcept { return channels; }   // test seam
    juce::File getFile() const { return file; }   // test seam

    // Audio thread: pushes the first count samples of the block (spool channel i from
    // input channel min(i, inputs - 1), non-finite samples as 0) in chunks, stopping
    // at the first chunk the FIFO refuses. Returns the samples taken. Allocates nothing.
    int push (const juce::AudioBuffer<float>& input, int count) noexcept;

    // Ends the writing and reads the file back: true, with the audio moved into the
    // destination, only when nothing failed and the file holds exactly expected
    // samples (above 0, within maxReadBackValues). Otherwise the destination stays.
    bool finish (juce::AudioBuffer<float>& destination, juce::int64 expected);

    void reset (int numChannels, double rate, juce::int64 totalSamplesInSource) override;
    void addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData,
                   int startOffsetInBuffer, int numSamples) override;

private:
    void stopWriting();

    const double sampleRate;
    const int channels;
    juce::TimeSliceThread thread { "QORM capture writer" };
    juce::AudioBuffer<float> scratch;
    std::unique_ptr<juce::TemporaryFile> temporary;
    juce::File file;
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
    DataCallback callback;
    std::atomic<bool> failed { false };

    JUCE_DECLARE_NON_COPYABLE (CaptureSpool)
};
} // namespace qorm
