#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace qorm
{
// Offline sample-rate conversion: very high quality, linear phase. This is the one
// place that knows which library does the work, so another platform can swap it.
// Never call it on the audio thread.

// ceil(length x toRate / fromRate): the sample count every conversion here yields.
// -1 when a rate is not finite and above 0, the length is negative, or the count
// does not fit in 32 bits.
juce::int64 resampledLength (juce::int64 length, double fromRate, double toRate);

// Every channel of the source from one rate to the other, each exactly
// resampledLength samples long. A copy when the rates are equal; an empty buffer
// (0 x 0) when the source has no samples, a rate is not above 0, or the length is
// out of range.
juce::AudioBuffer<float> resampleAudioBuffer (const juce::AudioBuffer<float>& source,
                                              double fromRate, double toRate);

// One channel's converter for a fixed pair of rates. Each call takes a whole signal
// and writes exactly outLength samples: the input in blocks of at most
// maxBlockLength, then silence until the filter's tail has come out. The converter
// is reset afterwards, so it can serve the next channel.
class ChannelResampler
{
public:
    // maxBlockLength 0 or less feeds each call's input in one block.
    ChannelResampler (double fromRate, double toRate, int maxBlockLength = 0);
    ~ChannelResampler();

    ChannelResampler (const ChannelResampler&) = delete;
    ChannelResampler& operator= (const ChannelResampler&) = delete;

    // False when the rates were unusable or the library failed; the output then
    // holds silence.
    bool process (const float* input, int inLength, float* output, int outLength);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace qorm
