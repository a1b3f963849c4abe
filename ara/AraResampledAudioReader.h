#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace qorm
{
// Reads a source at another sample rate through a Kaiser-windowed sinc interpolator
// of its own. It serves the ARA renderers, which must convert whatever the host's
// source reader gives them in blocks, at any position, without a whole-signal pass.
// Not thread-safe: one reading thread at a time.
class AraResampledAudioReader : public juce::AudioFormatReader
{
public:
    AraResampledAudioReader (std::unique_ptr<juce::AudioFormatReader> source, double targetSampleRate);
    ~AraResampledAudioReader() override;

    // False only when the source read fails; the destination is then incomplete.
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    double getRatio() const noexcept { return ratio; }   // test seam
    // A fraction of the lower of the two Nyquist frequencies, in source samples.
    double getCutoff() const noexcept { return cutoff; }   // test seam
    int getHalfLength() const noexcept { return half; }   // test seam
    int getTaps() const noexcept { return taps; }   // test seam

    static constexpr int phases = 1024;
    static constexpr int chunkLength = 4096;

private:
    std::unique_ptr<juce::AudioFormatReader> source;
    double ratio, cutoff;
    int half, taps;
    // Rows are padded to a multiple of 8 with zeros, so the inner loops run unrolled.
    int rowStride;
    std::vector<float> table;   // (phases + 1) rows
    juce::AudioBuffer<float> sourceBlock;

    JUCE_DECLARE_NON_COPYABLE (AraResampledAudioReader)
};
} // namespace qorm
