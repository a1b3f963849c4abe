/*
 * Turns an audio file into a float buffer at the wanted rate, as mono or stereo. The header's
 * claims are checked first, then the sizes, and only after that are the full-length buffers
 * allocated. Decoding runs in blocks into a local buffer, which is resampled if the rates differ
 * and then either checked and scaled or cleared of non-finite samples. The caller's buffer and
 * duration are written in the last steps, after the final cancellation test.
 */
#include "timeline/AudioFileImport.h"

#include "core/AudioFormats.h"
#include "platform/Resampler.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace qorm
{
namespace
{
constexpr int decodeBlockFrames = 4096;
constexpr int maxChannels = 64;
// The largest 32-bit int, so frame counts that pass this limit can be cast to int for the JUCE
// buffers.
constexpr juce::int64 maxFrames = 0x7FFFFFFF;
constexpr juce::int64 defaultDecodedBytes = 134217728;     // 128 MiB
constexpr juce::int64 normalisedDecodedBytes = 268435456;  // 256 MiB, for results that are tamed
constexpr float peakCeiling = 0.95f;

// Six significant digits, no trailing zeros: 600 reads "600", 12.5 reads "12.5".
juce::String secondsText (double seconds)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", seconds);
    return text;
}

// The first length samples of every channel.
void zeroNonFinite (juce::AudioBuffer<float>& buffer, int length)
{
    // The length must not exceed the buffer's own; a short last block passes fewer samples than
    // the buffer holds.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        for (int i = 0; i < length; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}
} // namespace

juce::String importAudioFile (juce::AudioFormatManager& formatManager, const juce::File& file, double targetRate,
                              juce::AudioBuffer<float>& destination, double& durationSeconds, double maxSeconds,
                              bool keepStereo, bool normalisePeaks, const std::function<bool()>& keepGoing,
                              juce::int64 maxDecodedBytes)
{
    // A caller without a cancellation test never cancels.
    const auto goOn = [&keepGoing] { return ! keepGoing || keepGoing(); };

    const std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));
    if (reader == nullptr)
        return "Could not read this audio file. Choose a supported audio format.";

    const auto sourceRate = reader->sampleRate;
    const auto sourceFrames = reader->lengthInSamples;
    const auto fileChannels = (int) reader->numChannels;
    // The channel count is tested in its unsigned form, so a huge claim can't slip through as a
    // negative int.
    if (! std::isfinite (sourceRate) || sourceRate <= 0.0 || sourceFrames < 1 || reader->numChannels < 1
        || reader->numChannels > (unsigned int) maxChannels)
        return "This audio file is empty or has an unsupported format.";
    // Checked before the size limits: a few bytes that claim hours are damage, not length.
    if (! claimedLengthFits (*reader, file.getSize()))
        return damagedFileMessage;

    const auto duration = (double) sourceFrames / sourceRate;

    // Comes after the header checks, so an unreadable or damaged file still gets its own message
    // when processing is disabled.
    if (maxSeconds == 0.0)
        return "New processing is disabled for this voice.";
    if (maxSeconds > 0.0 && duration > maxSeconds)
        return "File is too long. Choose audio of " + secondsText (maxSeconds) + " seconds or less.";

    // Compared as a double before any cast to int. For example, 44100 frames at 44100 Hz last 1
    // second and need 48000 frames at 48000 Hz.
    const auto targetFrames = targetRate * duration;
    if (! std::isfinite (targetRate) || targetRate <= 0.0 || ! std::isfinite (targetFrames)
        || targetFrames > (double) maxFrames || sourceFrames > maxFrames)
        return "Could not load audio at the current device sample rate.";

    const int outputChannels = keepStereo && fileChannels == 2 ? 2 : 1;

    // Both sizes are checked before anything is allocated.
    const auto limit = maxDecodedBytes > 0 ? maxDecodedBytes
                                           : (keepStereo && normalisePeaks ? normalisedDecodedBytes : defaultDecodedBytes);
    // Four bytes per float: the 128 MiB default allows 33554432 samples, about 699 seconds of mono
    // at 48 kHz. The source and target lengths are each held to it.
    const auto floats = limit / 4;
    if ((juce::int64) outputChannels * sourceFrames > floats || (double) outputChannels * targetFrames > (double) floats)
        return "This audio file exceeds the decoded audio size limit.";

    const auto frames = (int) sourceFrames;
    juce::AudioBuffer<float> block (fileChannels, decodeBlockFrames);
    juce::AudioBuffer<float> decoded (outputChannels, frames);
    // The mono path adds channels into this buffer, so it has to start at zero.
    decoded.clear();

    for (int start = 0; start < frames; start += decodeBlockFrames)
    {
        if (! goOn())
            return "Audio import cancelled.";

        // The last block is usually shorter: 10000 frames are read as 4096, 4096 and 1808.
        const auto n = std::min (decodeBlockFrames, frames - start);
        if (! reader->read (block.getArrayOfWritePointers(), fileChannels, start, n))
            return "Could not read the audio file completely. Try another file.";

        // With keepStereo the samples stay as decoded, because the scan further down has to see a
        // non-finite one to refuse the file.
        if (! keepStereo)
        {
            // A non-finite sample would spread through the mean and the resampler's
            // filter, and nothing downstream (encoders, playback) can take one.
            zeroNonFinite (block, n);
        }

        if (outputChannels == 2)
        {
            for (int c = 0; c < 2; ++c)
                decoded.copyFrom (c, start, block, c, 0, n);
        }
        else
        {
            // Equal shares that sum to 1 give the mean, so channels within full scale can't add up
            // beyond it.
            const auto share = 1.0f / (float) fileChannels;
            for (int c = 0; c < fileChannels; ++c)
                decoded.addFrom (0, start, block, c, 0, n, share);
        }
    }

    if (sourceRate != targetRate)
    {
        // At least one frame: a single frame at 48000 Hz brought to 8000 Hz would otherwise round
        // from about 0.17 to 0.
        const auto outFrames = std::max (1, (int) std::nearbyint (targetFrames));   // halves to even
        juce::AudioBuffer<float> resampled (outputChannels, outFrames);
        R8brainResampler resampler (sourceRate, targetRate, decodeBlockFrames);
        for (int c = 0; c < outputChannels; ++c)
            resampleWithR8brain (resampler, decoded.getReadPointer (c), frames, resampled.getWritePointer (c), outFrames);
        decoded = std::move (resampled);
    }

    if (keepStereo)
    {
        // Measured after resampling, since the filter can raise peaks above those in the file.
        float peak = 0.0f;
        for (int c = 0; c < decoded.getNumChannels(); ++c)
        {
            const auto* samples = decoded.getReadPointer (c);
            for (int i = 0; i < decoded.getNumSamples(); ++i)
            {
                if (! std::isfinite (samples[i]))
                    return nonFiniteSampleMessage;
                peak = std::max (peak, std::abs (samples[i]));
            }
        }
        // One gain for all channels keeps the stereo balance. A peak of 1.9 gives a gain of 0.5
        // and ends at 0.95; quieter audio is not raised.
        if (normalisePeaks && peak > peakCeiling)
            decoded.applyGain (peakCeiling / peak);
    }
    else
    {
        // Finite input can still overshoot to infinity in the filter near the float limit.
        zeroNonFinite (decoded, decoded.getNumSamples());
    }

    // The decode loop is the only other place that asks, so a cancellation during resampling is
    // noticed here.
    if (! goOn())
        return "Audio import cancelled.";

    destination = std::move (decoded);
    durationSeconds = duration;
    return {};
}
} // namespace qorm
