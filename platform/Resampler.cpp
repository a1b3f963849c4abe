#include "platform/Resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qorm
{
namespace
{
// Silence fed after the input, so the filter's delay line drains into the output.
constexpr int flushBlockLength = 8192;

bool isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}
} // namespace

juce::int64 resampledLength (juce::int64 length, double fromRate, double toRate)
{
    if (length < 0 || ! isUsableRate (fromRate) || ! isUsableRate (toRate))
        return -1;

    const auto exact = std::ceil ((double) length * toRate / fromRate);

    if (! std::isfinite (exact) || exact > (double) std::numeric_limits<int>::max())
        return -1;

    return (juce::int64) exact;
}

struct ChannelResampler::Impl
{
    soxr_t soxr = nullptr;
    double ratio = 1.0;
    int maxBlockLength = 0;
    std::vector<float> silence;

    ~Impl()
    {
        if (soxr != nullptr)
            soxr_delete (soxr);
    }
};

ChannelResampler::ChannelResampler (double fromRate, double toRate, int maxBlockLength)
    : impl (std::make_unique<Impl>())
{
    impl->maxBlockLength = maxBlockLength;

    if (! isUsableRate (fromRate) || ! isUsableRate (toRate))
        return;

    impl->ratio = toRate / fromRate;

    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    const auto runtime = soxr_runtime_spec (1);
    soxr_error_t error = nullptr;
    impl->soxr = soxr_create (fromRate, toRate, 1, &error, &io, &quality, &runtime);

    if (error != nullptr && impl->soxr != nullptr)
    {
        soxr_delete (impl->soxr);
        impl->soxr = nullptr;
    }
}

ChannelResampler::~ChannelResampler() = default;

bool ChannelResampler::process (const float* input, int inLength, float* output, int outLength)
{
    if (outLength <= 0)
    {
        if (impl->soxr != nullptr)
            soxr_clear (impl->soxr);
        return true;
    }

    std::fill (output, output + outLength, 0.0f);

    if (impl->soxr == nullptr || (inLength > 0 && input == nullptr))
        return false;

    inLength = std::max (0, inLength);
    const auto block = (size_t) (impl->maxBlockLength > 0 ? impl->maxBlockLength : std::max (1, inLength));

    size_t written = 0, consumed = 0, silenceFed = 0, silenceLimit = 0;
    bool flushing = false, ok = true;

    while (written < (size_t) outLength)
    {
        const float* source;
        size_t count;

        if (consumed < (size_t) inLength)
        {
            source = input + consumed;
            count = std::min (block, (size_t) inLength - consumed);
        }
        else
        {
            if (! flushing)
            {
                flushing = true;
                impl->silence.assign ((size_t) flushBlockLength, 0.0f);
                // Enough silence for every sample still owed plus the filter's
                // latency, which grows with the decimation factor; past that the
                // library is not making progress.
                silenceLimit = (size_t) std::ceil ((double) ((size_t) outLength - written + 65536)
                                                   / std::min (impl->ratio, 1.0));
            }

            if (silenceFed > silenceLimit)
            {
                ok = false;
                break;
            }

            source = impl->silence.data();
            count = (size_t) flushBlockLength;
        }

        size_t used = 0, produced = 0;

        if (soxr_process (impl->soxr, source, count, &used, output + written,
                          (size_t) outLength - written, &produced) != nullptr)
        {
            ok = false;
            break;
        }

        written += produced;

        // The library may hold input back while its output is full; a call that
        // moves nothing at all means it is stuck.
        if (used == 0 && produced == 0)
        {
            ok = false;
            break;
        }

        (flushing ? silenceFed : consumed) += used;
    }

    soxr_clear (impl->soxr);

    if (! ok)
        std::fill (output, output + outLength, 0.0f);

    return ok;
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
    ChannelResampler resampler (fromRate, toRate, length);

    for (int channel = 0; channel < source.getNumChannels(); ++channel)
        if (! resampler.process (source.getReadPointer (channel), length,
                                 result.getWritePointer (channel), (int) outLength))
            return {};

    return result;
}
} // namespace qorm
