/*
 * Registers the readable audio formats and judges whether a reader's claimed length is plausible
 * for its input size.
 */
#include "core/AudioFormats.h"

#include "core/OpusAudioFormat.h"

namespace qorm
{
namespace
{
constexpr juce::int64 densestFramesPerByte = 8192;
} // namespace

void registerAudioFormats (juce::AudioFormatManager& manager)
{
    manager.registerBasicFormats();
    // The manager takes ownership; false leaves the default format as it was.
    manager.registerFormat (new OpusAudioFormat(), false);
}

bool claimedLengthFits (const juce::AudioFormatReader& reader, juce::int64 sourceBytes)
{
    const auto frames = reader.lengthInSamples;
    // Zero frames fit any source; a negative count, or frames from an empty source, do not.
    if (frames <= 0 || sourceBytes <= 0)
        return frames == 0;

    static const juce::String wav = juce::WavAudioFormat().getFormatName(), aiff = juce::AiffAudioFormat().getFormatName();
    const auto& format = reader.getFormatName();
    if (format == wav || format == aiff)
    {
        // The shortest header each can have: RIFF, "fmt " and "data"; FORM, COMM and SSND.
        const juce::int64 header = format == wav ? 44 : 54;
        const auto frameBytes = (juce::int64) reader.numChannels * (juce::int64) ((reader.bitsPerSample + 7) / 8);
        // At 16-bit stereo, 4 bytes a frame, a WAV of 444 bytes allows 100 frames.
        return frameBytes > 0 && frames <= (sourceBytes - header) / frameBytes;
    }
    return frames / densestFramesPerByte <= sourceBytes;
}
} // namespace qorm
