// The clip as WAV: the processed result for the recordings folder, and the unprocessed
// take as the upload body of a cloud job.
#include "processor/AudioPluginAudioProcessor.h"

#include "core/AudioWriters.h"
#include "core/JsonValues.h"
#include "core/Wav16.h"
#include "platform/Resampler.h"
#include "processor/TimingVariation.h"

#include <cmath>

namespace qorm
{
namespace
{
// Bounds the integer scratch buffer, so its size depends on the channel count and not on the
// length of the clip.
constexpr int writeBlockSamples = 4096;
constexpr double uploadSampleRate = 44100.0;

// The triangular dither's noise source: a 48-bit linear congruential generator, its
// upper 32 bits as a fraction of 2^32.
class DitherNoise
{
public:
    // The seed is cut to 48 bits, the width of the state, so any 64-bit value will do.
    explicit DitherNoise (uint64_t seed) : state (seed & mask) {}

    double next() noexcept
    {
        // The unsigned product may wrap at 64 bits without harm, since just the low 48 bits are
        // kept.
        state = (state * 25214903917ull + 11ull) & mask;
        // Lies in [0, 1): the largest numerator is 4294967295. A state of 65536 gives 1 / 2^32.
        return (double) (uint32_t) (state >> 16) / 4294967296.0;
    }

private:
    static constexpr uint64_t mask = (1ull << 48) - 1;
    uint64_t state;
};

// A 16-bit WAV writer into the block, or null.
std::unique_ptr<juce::AudioFormatWriter> wav16Writer (juce::MemoryBlock& out, double rate, int channels)
{
    // "false" makes the stream overwrite the block instead of appending to it.
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (out, false);
    juce::WavAudioFormat wav;
    return makeAudioWriter (wav, stream, rate, channels, 16);
}
} // namespace

bool AudioPluginAudioProcessor::writeProcessedWav (juce::MemoryBlock& out, float sampleRate, bool processed, bool skipTiming)
{
    // Emptied first, so the early failure returns leave no older WAV behind.
    out.reset();
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0f)
        return false;

    if (processed)
    {
        juce::AudioBuffer<float> source;
        {
            // The lock covers the copy alone; the slow encoding then works on the private buffer.
            const juce::ScopedLock lock (processorLock);
            source.makeCopyOf (processedBuffer);
        }
        return encodeProcessedWav (source, sampleRate, out);
    }

    const auto length = recordBufferLen.load();
    const auto rate = currentSampleRate.load();
    if (length < 1 || length > recordBuffer.getNumSamples() || recordBuffer.getNumChannels() < 1
        || ! std::isfinite (rate) || rate <= 0.0)
        return false;

    // A timing of 0 stands for no variation where the caller asked to skip it.
    const auto timing = skipTiming ? 0.0f : parameters.getRawParameterValue ("timing")->load();

    std::shared_ptr<const juce::AudioBuffer<float>> tuned;
    const float* source = recordBuffer.getReadPointer (0);
    // With tuning on, the tuned copy must match the take's length exactly. A missing or outdated
    // copy fails the call, so untuned audio does not go out in its place.
    if (getSourceTuningAmount() > 0.0f)
    {
        {
            const juce::ScopedLock lock (processorLock);
            tuned = sourceTunedTake;
        }
        if (tuned == nullptr || tuned->getNumChannels() < 1 || tuned->getNumSamples() != length)
            return false;
        // "tuned" shares ownership until the method returns, so this pointer survives a
        // replacement of sourceTunedTake.
        source = tuned->getReadPointer (0);
    }

    const auto [start, end] = getClipPlayRange();
    if (end <= start)
        return false;

    // Reads the half-open range [start, end) of channel 0, so further channels of the take are not
    // part of this WAV.
    auto audio = applyTimingVariation (source + start, end - start, rate, timing);
    if (audio.getNumSamples() == 0)
        return false;

    if (rate != (double) sampleRate)
    {
        // The target length is tested before resampling, so a negative answer ends the call before
        // the work begins.
        if (resampledLength (audio.getNumSamples(), rate, sampleRate) < 0)
            return false;
        audio = resampleAudioBuffer (audio, rate, sampleRate);
        if (audio.getNumSamples() == 0)
            return false;
    }

    out = encodeWav16 (audio, sampleRate);
    return ! out.isEmpty();
}

bool AudioPluginAudioProcessor::encodeProcessedWav (const juce::AudioBuffer<float>& source, float sampleRate,
                                                    juce::MemoryBlock& out)
{
    out.reset();
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0f)
        return false;

    const auto channels = source.getNumChannels();
    bool ok = true;
    {
        // The inner scope matters: the JUCE writer completes the header when it is destroyed, so
        // "out" is not a finished file before the scope ends.
        auto writer = wav16Writer (out, sampleRate, channels);
        if (writer == nullptr)
            return false;

        DitherNoise noise ((uint64_t) juce::Random::getSystemRandom().nextInt64());
        juce::HeapBlock<int> samples ((size_t) channels * writeBlockSamples);
        // One entry more than there are channels, because JUCE's writer expects the pointer list
        // to end with null.
        std::vector<const int*> pointers ((size_t) channels + 1, nullptr);
        for (int c = 0; c < channels; ++c)
            pointers[(size_t) c] = samples.get() + (size_t) c * writeBlockSamples;

        // The last block may be short: 10000 samples are written as 4096, 4096 and 1808.
        for (int start = 0; start < source.getNumSamples() && ok; start += writeBlockSamples)
        {
            const auto n = std::min (writeBlockSamples, source.getNumSamples() - start);
            for (int i = 0; i < n && ok; ++i)
                for (int c = 0; c < channels; ++c)
                {
                    const auto v = source.getSample (c, start + i);
                    // The break leaves just the channel loop; the "ok" tests in the outer loops
                    // stop the rest, and the damaged block is not written.
                    if (! std::isfinite (v))
                    {
                        ok = false;
                        break;
                    }
                    const auto u1 = noise.next();
                    const auto u2 = noise.next();
                    // The difference of two uniform values gives triangular noise between -1 and 1
                    // step. A sample of 0.5 becomes 16384 plus that noise; 1.0 would reach 32768
                    // and is limited to 32767.
                    const auto m = juce::jlimit (-32768L, 32767L, std::lround ((double) v * 32768.0 + u2 - u1));
                    // The writer takes left-justified 32-bit values and keeps the top 16 bits.
                    samples[(size_t) c * writeBlockSamples + (size_t) i] = (int) (m * 65536L);
                }
            ok = ok && writer->write (pointers.data(), n);
        }
    }
    // Done after the writer is gone, because its destructor still writes into the block.
    if (! ok)
        out.reset();
    return ok;
}

bool AudioPluginAudioProcessor::renderUploadWav (juce::MemoryBlock& out)
{
    bool skipTiming = false;
    {
        // Timing variation is for plain voice jobs only.
        const juce::ScopedLock selection (clipState.getLock());
        // The selection lock is held over the whole expression, so the mode and the other
        // selections belong to the same moment.
        const auto mode = clipState.processingMode();
        skipTiming = mode == "clean_only" || mode == "enhance" || isJsonObject (clipState.clone())
                     || isJsonObject (clipState.group()) || isJsonObject (clipState.choir())
                     || isJsonObject (clipState.harmonyStack()) || isJsonObject (clipState.cleanup());
    }
    return writeProcessedWav (out, (float) uploadSampleRate, false, skipTiming) && out.getSize() > 0;
}
} // namespace qorm
