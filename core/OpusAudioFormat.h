#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace qorm
{
// Reads Ogg Opus files (".opus") through libopusfile, which JUCE lacks. Every Opus
// stream decodes at 48 kHz; the stream's pre-skip and output gain are applied, and a
// chained file reads as one. Reading only: no writer.
class OpusAudioFormat : public juce::AudioFormat
{
public:
    OpusAudioFormat();
    ~OpusAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    std::unique_ptr<juce::AudioFormatWriter> createWriterFor (std::unique_ptr<juce::OutputStream>& streamToWriteTo,
                                                              const juce::AudioFormatWriterOptions& options) override;
};
} // namespace qorm
