#include "platform/Resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace qorm
{
namespace
{
bool isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

constexpr std::align_val_t scratchAlignment { 64 };

struct AlignedFree
{
    void operator() (double* p) const noexcept { ::operator delete[] (p, scratchAlignment); }
};

// The scratch block: 64-byte aligned doubles, released on every exit; null when the
// memory is not there.
std::unique_ptr<double[], AlignedFree> allocateScratch (int length)
{
    return std::unique_ptr<double[], AlignedFree> (
        static_cast<double*> (::operator new[] ((size_t) length * sizeof (double), scratchAlignment, std::nothrow)));
}

// Clears the resampler however the drive ends, a throw included.
struct ClearOnExit
{
    R8brainResampler& resampler;
    ~ClearOnExit() { resampler.clear(); }
};
} // namespace

R8brainResampler::R8brainResampler (double fromRate, double toRate, int maxInputLength_)
    : r8b::CDSPResampler (fromRate, toRate, std::max (1, maxInputLength_), resamplerTransitionBand,
                          resamplerAttenuation, r8b::fprLinearPhase),
      maxInputLength (std::max (1, maxInputLength_))
{
}

void resampleWithR8brain (R8brainResampler& resampler, const float* input, int inLength,
                          float* output, int outLength, const ResampledProgress& onWritten)
{
    ClearOnExit clearOnExit { resampler };

    if (outLength <= 0)
        return;

    const auto maxBlock = std::max (1, resampler.getMaxInputLength());
    auto scratch = allocateScratch (maxBlock);

    if (scratch == nullptr)
    {
        // Nothing can be fed without the block; the caller still gets its samples.
        std::fill (output, output + outLength, 0.0f);
        return;
    }

    inLength = input != nullptr ? std::max (0, inLength) : 0;
    int consumed = 0, written = 0;
    bool zeroed = false;

    while (written < outLength)
    {
        int n;

        if (consumed < inLength)
        {
            n = std::min (inLength - consumed, maxBlock);
            std::copy (input + consumed, input + consumed + n, scratch.get());
            consumed += n;
        }
        else
        {
            // The tail comes out the same in short blocks of silence as in long ones.
            n = std::min (maxBlock, resamplerBlockLength);

            if (! zeroed)
            {
                std::fill (scratch.get(), scratch.get() + n, 0.0);
                zeroed = true;
            }
        }

        double* produced = nullptr;
        const auto count = std::min (resampler.process (scratch.get(), n, produced), outLength - written);

        for (int i = 0; i < count; ++i)
            output[written + i] = (float) produced[i];

        written += std::max (0, count);

        if (onWritten != nullptr && count > 0)
            onWritten (written);
    }
}

juce::int64 resampledLength (juce::int64 length, double fromRate, double toRate)
{
    if (length < 0 || ! isUsableRate (fromRate) || ! isUsableRate (toRate))
        return -1;

    const auto exact = std::ceil ((double) length * toRate / fromRate);

    if (! std::isfinite (exact) || exact > (double) std::numeric_limits<int>::max())
        return -1;

    return (juce::int64) exact;
}

void runSideBySide (int count, const std::function<void (int)>& task)
{
    std::vector<std::thread> workers;
    for (int index = 1; index < count; ++index)
    {
        try
        {
            workers.emplace_back (task, index);
        }
        catch (...)
        {
            task (index);   // no thread to spare: this one does it
        }
    }
    if (count > 0)
        task (0);
    for (auto& worker : workers)
        worker.join();
}

struct ChannelResampler::Impl
{
    std::unique_ptr<R8brainResampler> resampler;
    double fromRate = 0.0, toRate = 0.0;
    int maxBlockLength = 0;
};

ChannelResampler::ChannelResampler (double fromRate, double toRate, int maxBlockLength)
    : impl (std::make_unique<Impl>())
{
    impl->maxBlockLength = maxBlockLength;

    if (! isUsableRate (fromRate) || ! isUsableRate (toRate))
        return;

    impl->fromRate = fromRate;
    impl->toRate = toRate;

    if (maxBlockLength > 0)
        impl->resampler = std::make_unique<R8brainResampler> (fromRate, toRate, maxBlockLength);
}

ChannelResampler::~ChannelResampler() = default;

bool ChannelResampler::process (const float* input, int inLength, float* output, int outLength,
                                const ResampledProgress& onWritten)
{
    if (outLength <= 0)
        return true;

    if (impl->fromRate <= 0.0 || (inLength > 0 && input == nullptr))
    {
        std::fill (output, output + outLength, 0.0f);
        return false;
    }

    // Without a fixed block length, each call's input goes in one block.
    if (impl->maxBlockLength <= 0)
    {
        const auto block = std::max (1, inLength);

        if (impl->resampler == nullptr || impl->resampler->getMaxInputLength() != block)
            impl->resampler = std::make_unique<R8brainResampler> (impl->fromRate, impl->toRate, block);
    }

    // What was reported as final may be read by another thread by now: a failure
    // silences only the rest.
    int reported = 0;

    try
    {
        if (onWritten == nullptr)
            resampleWithR8brain (*impl->resampler, input, inLength, output, outLength);
        else
            resampleWithR8brain (*impl->resampler, input, inLength, output, outLength,
                                 [&] (int written) { onWritten (written); reported = written; });
        return true;
    }
    catch (...)
    {
        std::fill (output + reported, output + outLength, 0.0f);
        return false;
    }
}

juce::AudioBuffer<float> resampleAudioBuffer (const juce::AudioBuffer<float>& source,
                                              double fromRate, double toRate)
{
    const auto length = source.getNumSamples();

    if (length <= 0 || ! isUsableRate (fromRate) || ! isUsableRate (toRate))
        return {};

    if (fromRate == toRate)
    {
        juce::AudioBuffer<float> copy;
        copy.makeCopyOf (source);
        return copy;
    }

    const auto outLength = resampledLength (length, fromRate, toRate);

    if (outLength < 1)
        return {};

    juce::AudioBuffer<float> result (source.getNumChannels(), (int) outLength);
    const auto channels = source.getNumChannels();
    std::vector<char> ok ((size_t) channels, 0);
    // The write pointers are taken here, once: asking the buffer for one marks it as
    // no longer clear, which the channel threads must not all do at once.
    auto* const* outputs = result.getArrayOfWritePointers();

    // A fresh resampler per channel.
    runSideBySide (channels, [&] (int channel)
    {
        ChannelResampler resampler (fromRate, toRate, std::min (length, resamplerBlockLength));
        ok[(size_t) channel] = resampler.process (source.getReadPointer (channel), length,
                                                  outputs[channel], (int) outLength) ? 1 : 0;
    });

    if (std::find (ok.begin(), ok.end(), 0) != ok.end())
        return {};
    return result;
}
} // namespace qorm
