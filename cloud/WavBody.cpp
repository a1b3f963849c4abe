/*
 * Turns WAV bytes held in memory into float buffers, by a strict route and a more lenient one.
 * Both let JUCE parse the header, then bound the rate, the length and the size it claims before
 * making room for samples, and read everything in one call. The strict route also checks the RIFF
 * framing and the sample values and fills the caller's buffer, while the lenient one returns a new
 * buffer.
 */
#include "cloud/WavBody.h"

#include "core/AudioFormats.h"
#include "core/FiniteSamples.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace qorm
{
namespace
{
constexpr size_t minimumWavBytes = 44;
constexpr double minimumRate = 8000.0, maximumRate = 384000.0;
} // namespace

bool decodeWavBody (const juce::MemoryBlock& body, juce::AudioBuffer<float>& audio, double& sampleRate,
                    juce::int64 maxSampleBytes)
{
    const auto size = body.getSize();
    // The lower bound must come first, as the comparisons below read the first 12 bytes.
    if (size < minimumWavBytes || (juce::int64) size > maxWavBodyBytes)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (body.getData());
    // The RIFF size leaves out its own first 8 bytes: a body of 1044 bytes must state 1036. Adding
    // in 64 bits keeps a huge stated size from wrapping round to a match.
    if (std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0
        || (juce::uint64) juce::ByteOrder::littleEndianInt (bytes + 4) + 8 != (juce::uint64) size)
        return false;

    juce::WavAudioFormat wav;
    // The stream reads the body in place without a copy, so the body must outlive the reader.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (body.getData(), size, false), true));
    if (reader == nullptr)
        return false;

    const auto channels = (juce::int64) reader->numChannels;
    const auto length = reader->lengthInSamples;
    const auto rate = reader->sampleRate;
    // Dividing the limit avoids an overflow in length x channels x 4: a limit of 800 bytes allows
    // 100 stereo frames.
    if (channels < 1 || channels > 2 || length <= 0 || maxSampleBytes <= 0
        || length > maxSampleBytes / (channels * 4) || length > std::numeric_limits<int>::max()
        || ! std::isfinite (rate) || rate < minimumRate || rate > maximumRate)
        return false;

    // A data chunk that claims more frames than the body holds would read as trailing
    // silence: the body is broken, not short of audio.
    const auto frameBytes = channels * (juce::int64) ((reader->bitsPerSample + 7) / 8);
    // Stereo at 24 bits takes 6 bytes a frame, so a body of 644 bytes can hold at most 100 frames.
    if (frameBytes <= 0 || length > ((juce::int64) size - (juce::int64) minimumWavBytes) / frameBytes)
        return false;

    if (audio.getNumChannels() != (int) channels || audio.getNumSamples() != (int) length)
        audio.setSize ((int) channels, (int) length);

    if (! reader->read (&audio, 0, (int) length, 0, true, true))
        return false;

    // A floating-point WAV can store NaN or infinity.
    if (! allSamplesFinite (audio))
        return false;

    sampleRate = rate;
    return true;
}

juce::AudioBuffer<float> decodeResultWav (const juce::MemoryBlock& body, double& sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (body, false), true));
    // Resampling from a rate of gigahertz, which a header may state, takes minutes.
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples <= 0
        || reader->lengthInSamples > std::numeric_limits<int>::max()
        || ! std::isfinite (reader->sampleRate) || reader->sampleRate < minimumRate || reader->sampleRate > maximumRate)
        return {};

    const auto channels = juce::jmax (1, reader->getChannelLayout().size());
    // A header may claim far more than the body holds; the legacy upload's reply is
    // not checked before it gets here.
    if (reader->lengthInSamples > maxResultFloatBytes / ((juce::int64) channels * 4)
        || ! claimedLengthFits (*reader, (juce::int64) body.getSize()))
        return {};
    // The length was checked against the int range above, so the cast keeps its value.
    juce::AudioBuffer<float> decoded (channels, (int) reader->lengthInSamples);
    if (! reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true))
        return {};

    sampleRate = reader->sampleRate;
    return decoded;
}
} // namespace qorm
