#include "cloud/JobAudioBodies.h"
#include "core/AudioWriters.h"

#include "platform/Resampler.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace qorm
{
namespace
{
constexpr juce::int64 maxUploadFloatBytes = 128 * 1024 * 1024;
constexpr juce::int64 maxResultFloatBytes = 256 * 1024 * 1024;
constexpr size_t streamInfoEnd = 42;   // "fLaC", block header, 34 bytes of STREAMINFO
constexpr size_t wavHeaderBytes = 44;
constexpr double peakCeiling = 0.95;

juce::int64 integerValue (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return (juce::int64) value;

    if (value.isDouble())
    {
        const auto number = (double) value;
        if (std::isfinite (number) && std::abs (number) < 9.0e18)
            return (juce::int64) number;
    }

    return 0;
}

struct StreamInfo
{
    juce::uint32 sampleRate = 0;
    unsigned channels = 0;
    unsigned bitsPerSample = 0;
    juce::uint64 totalSamples = 0;
    juce::uint8 md5[16] {};
};

// The fixed-position header of a result: the marker, then STREAMINFO as the first
// block, describing audio we are willing to hold.
bool readResultStreamInfo (const juce::MemoryBlock& flac, StreamInfo& info)
{
    if (flac.getSize() < streamInfoEnd)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (flac.getData());

    if (std::memcmp (bytes, "fLaC", 4) != 0 || (bytes[4] & 0x7f) != 0
        || bytes[5] != 0 || bytes[6] != 0 || bytes[7] != 34)
        return false;

    juce::uint64 word = 0;
    for (int i = 18; i < 26; ++i)
        word = (word << 8) | bytes[i];

    info.sampleRate = (juce::uint32) (word >> 44);
    info.channels = (unsigned) ((word >> 41) & 0x7) + 1;
    info.bitsPerSample = (unsigned) ((word >> 36) & 0x1f) + 1;
    info.totalSamples = word & 0xfffffffffull;
    std::memcpy (info.md5, bytes + 26, 16);

    if (info.sampleRate < 8000 || info.sampleRate > 192000 || info.channels > 2
        || info.bitsPerSample != 16 || info.totalSamples < 1
        || info.totalSamples * info.channels * 4 > (juce::uint64) maxResultFloatBytes)
        return false;

    // A signature the encoder never filled in cannot vouch for the audio.
    return std::any_of (std::begin (info.md5), std::end (info.md5), [] (auto b) { return b != 0; });
}

// Decodes every frame into interleaved little-endian 16-bit samples, refusing a
// stream that reports any decoding error or disagrees with its STREAMINFO.
class ResultDecoder
{
public:
    ResultDecoder (const juce::MemoryBlock& flac, const StreamInfo& expected, juce::uint8* pcm)
        : data (static_cast<const juce::uint8*> (flac.getData())), size (flac.getSize()),
          expected (expected), pcm (pcm)
    {
    }

    bool run()
    {
        auto* decoder = FLAC__stream_decoder_new();

        if (decoder == nullptr)
            return false;

        auto ok = FLAC__stream_decoder_init_stream (decoder, readBytes, nullptr, nullptr, nullptr, isAtEnd,
                                                    writeFrame, readMetadata, noteError, this)
                  == FLAC__STREAM_DECODER_INIT_STATUS_OK;

        ok = ok && FLAC__stream_decoder_process_until_end_of_stream (decoder)
             && FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;

        FLAC__stream_decoder_delete (decoder);
        return ok && ! failed && sawStreamInfo && decodedSamples == expected.totalSamples;
    }

private:
    static ResultDecoder& self (void* clientData) { return *static_cast<ResultDecoder*> (clientData); }

    static FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* clientData)
    {
        auto& d = self (clientData);

        if (d.failed)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;

        const auto count = std::min (*bytes, d.size - d.position);
        *bytes = count;

        if (count == 0)
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;

        std::memcpy (buffer, d.data + d.position, count);
        d.position += count;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__bool isAtEnd (const FLAC__StreamDecoder*, void* clientData)
    {
        const auto& d = self (clientData);
        return d.position >= d.size;
    }

    static void readMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData)
    {
        auto& d = self (clientData);

        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;

        const auto& info = metadata->data.stream_info;
        d.sawStreamInfo = true;

        if (info.sample_rate != d.expected.sampleRate || info.channels != d.expected.channels
            || info.bits_per_sample != d.expected.bitsPerSample || info.total_samples != d.expected.totalSamples)
            d.failed = true;
    }

    static FLAC__StreamDecoderWriteStatus writeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                      const FLAC__int32* const buffer[], void* clientData)
    {
        auto& d = self (clientData);
        const auto& header = frame->header;
        const auto channels = d.expected.channels;

        if (d.failed || ! d.sawStreamInfo || header.channels != channels || header.bits_per_sample != 16
            || header.sample_rate != d.expected.sampleRate || header.blocksize == 0
            || header.blocksize > d.expected.totalSamples - d.decodedSamples)
        {
            d.failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        auto* out = d.pcm + d.decodedSamples * channels * 2;

        for (unsigned i = 0; i < header.blocksize; ++i)
        {
            for (unsigned c = 0; c < channels; ++c)
            {
                const auto sample = (juce::uint16) (juce::int16) std::clamp (buffer[c][i], -32768, 32767);
                *out++ = (juce::uint8) (sample & 0xff);
                *out++ = (juce::uint8) (sample >> 8);
            }
        }

        d.decodedSamples += header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* clientData)
    {
        self (clientData).failed = true;
    }

    const juce::uint8* data;
    size_t size;
    size_t position = 0;
    StreamInfo expected;
    juce::uint8* pcm;
    juce::uint64 decodedSamples = 0;
    bool sawStreamInfo = false;
    bool failed = false;
};

void writeWavHeader (juce::uint8* header, const StreamInfo& info, juce::uint32 dataBytes)
{
    const auto put32 = [] (juce::uint8* at, juce::uint32 value)
    {
        for (int i = 0; i < 4; ++i)
            at[i] = (juce::uint8) (value >> (8 * i));
    };
    const auto put16 = [] (juce::uint8* at, juce::uint32 value)
    {
        at[0] = (juce::uint8) value;
        at[1] = (juce::uint8) (value >> 8);
    };

    std::memcpy (header, "RIFF", 4);
    put32 (header + 4, dataBytes + 36);
    std::memcpy (header + 8, "WAVEfmt ", 8);
    put32 (header + 16, 16);
    put16 (header + 20, 1);
    put16 (header + 22, info.channels);
    put32 (header + 24, info.sampleRate);
    put32 (header + 28, info.sampleRate * info.channels * 2);
    put16 (header + 32, info.channels * 2);
    put16 (header + 34, 16);
    std::memcpy (header + 36, "data", 4);
    put32 (header + 40, dataBytes);
}

float finiteOrZero (float sample) noexcept
{
    return std::isfinite (sample) ? sample : 0.0f;
}
} // namespace

bool isFlacUploadTransport (const juce::var& transportDocument)
{
    const auto upload = transportDocument.getProperty ("upload", {});

    return integerValue (transportDocument.getProperty ("schema_version", {})) == 1
           && upload.getProperty ("codec", {}).toString() == "flac"
           && integerValue (upload.getProperty ("sample_rate", {})) == 44100
           && integerValue (upload.getProperty ("bits_per_sample", {})) == 16;
}

bool encodeFlacUpload (const juce::MemoryBlock& wav, juce::MemoryBlock& flacOut)
{
    juce::WavAudioFormat wavFormat;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wavFormat.createReaderFor (new juce::MemoryInputStream (wav, false), true));

    if (reader == nullptr || reader->sampleRate != 44100.0 || reader->bitsPerSample != 16
        || reader->usesFloatingPointData || reader->numChannels < 1 || reader->numChannels > 2
        || reader->lengthInSamples < 1
        || reader->lengthInSamples * (juce::int64) reader->numChannels * 4 > maxUploadFloatBytes)
        return false;

    flacOut.reset();
    bool written = false;
    {
        juce::FlacAudioFormat flacFormat;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (flacOut, false);
        // The writer owns the stream and finishes it when deleted.
        auto writer = makeAudioWriter (flacFormat, stream, 44100.0, (int) reader->numChannels, 16, 5);

        if (writer == nullptr)
            return false;

        written = writer->writeFromAudioReader (*reader, 0, reader->lengthInSamples);
    }

    if (written && flacOut.getSize() >= streamInfoEnd && std::memcmp (flacOut.getData(), "fLaC", 4) == 0)
        return true;

    flacOut.reset();
    return false;
}

bool decodeFlacResultToWav (const juce::MemoryBlock& flac, juce::MemoryBlock& wavOut)
{
    StreamInfo info;

    if (! readResultStreamInfo (flac, info))
        return false;

    const auto dataBytes = (size_t) (info.totalSamples * info.channels * 2);
    juce::MemoryBlock wav;

    try
    {
        wav.setSize (wavHeaderBytes + dataBytes, false);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    auto* bytes = static_cast<juce::uint8*> (wav.getData());
    ResultDecoder decoder (flac, info, bytes + wavHeaderBytes);

    if (! decoder.run())
        return false;

    const juce::MD5 digest (bytes + wavHeaderBytes, dataBytes);

    if (std::memcmp (digest.getRawChecksumData().getData(), info.md5, 16) != 0)
        return false;

    writeWavHeader (bytes, info, (juce::uint32) dataBytes);
    wavOut.swapWith (wav);
    return true;
}

double measureRms (const juce::AudioBuffer<float>& buffer, int sampleCount, int channelCount, bool mixToMid)
{
    const auto n = std::clamp (sampleCount, 0, buffer.getNumSamples());
    const auto c = std::min (std::max (channelCount, 1), buffer.getNumChannels());

    if (n == 0 || c == 0)
        return 0.0;

    double sum = 0.0;

    if (mixToMid && channelCount == 1 && buffer.getNumChannels() == 2)
    {
        const auto* left = buffer.getReadPointer (0);
        const auto* right = buffer.getReadPointer (1);

        for (int i = 0; i < n; ++i)
        {
            const auto mid = ((double) finiteOrZero (left[i]) + (double) finiteOrZero (right[i])) / std::sqrt (2.0);
            sum += mid * mid;
        }

        return std::sqrt (sum / n);
    }

    for (int channel = 0; channel < c; ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        for (int i = 0; i < n; ++i)
        {
            const auto s = (double) finiteOrZero (samples[i]);
            sum += s * s;
        }
    }

    return std::sqrt (sum / ((double) c * n));
}

double matchResultLevel (juce::AudioBuffer<float>& result, const juce::AudioBuffer<float>& reference,
                         int sampleCount, int channelCount, bool mixToMid)
{
    const auto common = std::min ({ std::max (sampleCount, 0), reference.getNumSamples(), result.getNumSamples() });

    if (common == 0 || result.getNumChannels() == 0 || reference.getNumChannels() == 0)
        return 1.0;

    double peak = 0.0, sum = 0.0;

    for (int channel = 0; channel < result.getNumChannels(); ++channel)
    {
        auto* samples = result.getWritePointer (channel);

        for (int i = 0; i < result.getNumSamples(); ++i)
        {
            samples[i] = finiteOrZero (samples[i]);
            const auto s = (double) samples[i];
            peak = std::max (peak, std::abs (s));

            if (i < common)
                sum += s * s;
        }
    }

    const auto referenceLevel = measureRms (reference, common, channelCount, mixToMid);
    const auto resultLevel = std::sqrt (sum / ((double) result.getNumChannels() * common));

    if (referenceLevel == 0.0)
    {
        result.clear();
        return 0.0;
    }

    auto gain = resultLevel > 0.0 ? referenceLevel / resultLevel : 1.0;

    if (peak > 0.0)
        gain = std::min (gain, peakCeiling / peak);

    for (int channel = 0; channel < result.getNumChannels(); ++channel)
    {
        auto* samples = result.getWritePointer (channel);

        for (int i = 0; i < result.getNumSamples(); ++i)
            samples[i] = finiteOrZero ((float) (samples[i] * gain));
    }

    return gain;
}

juce::AudioBuffer<float> conformResultToClip (const juce::AudioBuffer<float>& result, double resultRate,
                                              double clipRate, const juce::AudioBuffer<float>& reference,
                                              int sampleCount, int channelCount, bool mixToMid)
{
    if (result.getNumChannels() == 0 || result.getNumSamples() == 0
        || ! std::isfinite (resultRate) || resultRate <= 0.0 || ! std::isfinite (clipRate) || clipRate <= 0.0)
        return {};

    const auto channels = std::min (result.getNumChannels(), 2);
    const auto length = std::ceil ((double) result.getNumSamples() * clipRate / resultRate);

    if (! std::isfinite (length) || length < 1.0 || length > (double) std::numeric_limits<int>::max()
        || length > (double) (maxResultFloatBytes / (channels * 4)))
        return {};

    juce::AudioBuffer<float> conformed (channels, (int) length);

    if (resultRate != clipRate)
    {
        // Each whole channel is one signal to the filter, fed in cache-sized blocks.
        ChannelResampler resampler (resultRate, clipRate, std::min (result.getNumSamples(), resamplerBlockLength));

        for (int channel = 0; channel < channels; ++channel)
            if (! resampler.process (result.getReadPointer (channel), result.getNumSamples(),
                                     conformed.getWritePointer (channel), conformed.getNumSamples()))
                return {};
    }
    else if (result.hasBeenCleared())
    {
        conformed.clear();
    }
    else
    {
        for (int channel = 0; channel < channels; ++channel)
            conformed.copyFrom (channel, 0, result, channel, 0, result.getNumSamples());
    }

    matchResultLevel (conformed, reference, sampleCount, channelCount, mixToMid);
    return conformed;
}
} // namespace qorm
