/*
 * Replaces shared audio with fresh copies and compares stretches of audio by their bytes.
 */
#include "processor/SharedAudioBuffers.h"

#include <cstring>

namespace qorm
{
void shareAudioBufferCopy (std::shared_ptr<juce::AudioBuffer<float>>& target, const juce::AudioBuffer<float>& source)
{
    // Only the pointer changes, so holders of the previous buffer keep it intact.
    target = std::make_shared<juce::AudioBuffer<float>> (source);
}

bool audioBufferPrefixEquals (const juce::AudioBuffer<float>& buffer, int64_t n,
                              const juce::AudioBuffer<float>& recordAudio, int64_t recordLength)
{
    // These bounds keep the comparison inside both buffers. A length of 0 passes and counts as
    // equal.
    if (recordLength != n || n < 0 || buffer.getNumChannels() != recordAudio.getNumChannels()
        || n > buffer.getNumSamples() || n > recordAudio.getNumSamples())
        return false;
    // Compares bytes, not values: 0.0 and -0.0 differ, while identical NaNs match.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (std::memcmp (buffer.getReadPointer (c), recordAudio.getReadPointer (c), (size_t) n * sizeof (float)) != 0)
            return false;
    return true;
}
} // namespace qorm
