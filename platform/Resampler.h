#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

#include <CDSPResampler.h>

namespace qorm
{
// Offline sample-rate conversion on r8brain: a 2 % transition band, 206.91 dB of
// stop-band attenuation, linear phase. Never call it on the audio thread.

// Transition band and attenuation every resampler of the program is built with.
constexpr double resamplerTransitionBand = 2.0;
constexpr double resamplerAttenuation = 206.91;

// Whole-signal conversions feed the resampler in blocks of this many samples: the
// output is the same as in one block, and it runs about three times faster than
// one block of a whole clip, whose working buffers no cache holds.
constexpr int resamplerBlockLength = 8192;

// r8brain's resampler built with the program's filter, remembering the maximum
// input block length it was built for (the library keeps that to itself).
class R8brainResampler : public r8b::CDSPResampler
{
public:
    R8brainResampler (double fromRate, double toRate, int maxInputLength);
    int getMaxInputLength() const noexcept { return maxInputLength; }

private:
    int maxInputLength;
};

// Drives a caller-built resampler block by block (at most the resampler's maximum
// input length at a time), then flushes it with silence until exactly outLength
// samples have been written. The resampler is cleared on return, so it can serve
// the next channel. outLength 0 or less writes nothing. Threads may call it at once,
// each with its own resampler. When given, onWritten (n) is called each time the
// first n output samples are final, so that another thread can follow the output.
using ResampledProgress = std::function<void (int written)>;
void resampleWithR8brain (R8brainResampler& resampler, const float* input, int inLength,
                          float* output, int outLength, const ResampledProgress& onWritten = nullptr);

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

// Runs task (0) ... task (count - 1) side by side and returns once all have
// finished: each task but the first on a thread of its own (or, when none can be
// started, on the calling thread), then task 0 on the calling thread. So task 0 may
// wait for the others; none of them may wait for task 0. The whole-buffer
// conversions run their channels this way. The tasks must not throw.
void runSideBySide (int count, const std::function<void (int)>& task);

// One channel's converter for a fixed pair of rates, over resampleWithR8brain. Each
// call takes a whole signal and writes exactly outLength samples: the input in
// blocks of at most maxBlockLength, then silence until the filter's tail has come
// out. The converter is reset afterwards, so it can serve the next channel.
class ChannelResampler
{
public:
    // maxBlockLength 0 or less feeds each call's input in one block.
    ChannelResampler (double fromRate, double toRate, int maxBlockLength = 0);
    ~ChannelResampler();

    ChannelResampler (const ChannelResampler&) = delete;
    ChannelResampler& operator= (const ChannelResampler&) = delete;

    // False when the rates were unusable or the library failed; the output then
    // holds silence, but for what onWritten (as for resampleWithR8brain) had
    // already reported.
    bool process (const float* input, int inLength, float* output, int outLength,
                  const ResampledProgress& onWritten = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace qorm
