#include "cloud/JobAudioBodies.h"
#include "core/AudioWriters.h"

#include "platform/LargePages.h"
#include "platform/Resampler.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <FLAC/stream_decoder.h>

#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace qorm
{
namespace
{
constexpr juce::int64 maxUploadFloatBytes = 128 * 1024 * 1024;
constexpr juce::int64 maxResultFloatBytes = 256 * 1024 * 1024;
constexpr size_t streamInfoEnd = 42;   // "fLaC", block header, 34 bytes of STREAMINFO
constexpr size_t wavHeaderBytes = 44;
constexpr double peakCeiling = 0.95;
// The result fit's follower is woken after this many samples of a channel.
constexpr int followStep = 65536;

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
bool readResultStreamInfo (const juce::uint8* bytes, size_t size, StreamInfo& info)
{
    if (size < streamInfoEnd)
        return false;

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

// One frame's channels as interleaved little-endian 16-bit samples, each clamped to
// the 16-bit range.
void interleave16 (const FLAC__int32* const channelData[], unsigned channels, unsigned frames, juce::uint8* out)
{
    unsigned i = 0;

   #if JUCE_USE_SSE_INTRINSICS
    // The saturating pack is the clamp; x86 stores little-endian.
    auto* vectorOut = reinterpret_cast<__m128i*> (out);

    if (channels == 2)
    {
        const auto* left = channelData[0];
        const auto* right = channelData[1];

        for (; i + 4 <= frames; i += 4)
        {
            const auto l = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (left + i));
            const auto r = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (right + i));
            _mm_storeu_si128 (vectorOut++, _mm_packs_epi32 (_mm_unpacklo_epi32 (l, r), _mm_unpackhi_epi32 (l, r)));
        }
    }
    else if (channels == 1)
    {
        const auto* mono = channelData[0];

        for (; i + 8 <= frames; i += 8)
            _mm_storeu_si128 (vectorOut++, _mm_packs_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (mono + i)),
                                                            _mm_loadu_si128 (reinterpret_cast<const __m128i*> (mono + i + 4))));
    }

    out += (size_t) i * channels * 2;
   #endif

    for (; i < frames; ++i)
    {
        for (unsigned c = 0; c < channels; ++c)
        {
            const auto sample = (juce::uint16) (juce::int16) std::clamp (channelData[c][i], -32768, 32767);
            *out++ = (juce::uint8) (sample & 0xff);
            *out++ = (juce::uint8) (sample >> 8);
        }
    }
}

// How far a writer on one thread has got through a block, for a reader on another
// that follows it. The writer's stop() is its last word, on success or not.
class Progress
{
public:
    void advanceTo (size_t count)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = count;
        }
        wake.notify_one();
    }

    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopped = true;
        }
        wake.notify_one();
    }

    // Waits until the writer is past `seen` or has stopped; what it has written.
    size_t waitBeyond (size_t seen)
    {
        std::unique_lock<std::mutex> lock (mutex);
        wake.wait (lock, [&] { return done > seen || stopped; });
        return done;
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    size_t done = 0;
    bool stopped = false;
};

// The MD5 of the decoded samples, taken on a second thread while the decoder is
// still writing them: the hash follows the decoder through the output, so the
// check adds next to nothing to the decode's time. Without a thread to spare, the
// whole output is hashed once the decoder has finished.
class FollowingHash
{
public:
    FollowingHash (const juce::uint8* bytes, size_t total) : stream (bytes, total, progress)
    {
        try
        {
            worker = std::thread ([this] { digest = juce::MD5 (stream, (juce::int64) stream.total); });
        }
        catch (...)
        {
        }
    }

    ~FollowingHash()
    {
        progress.stop();
        if (worker.joinable())
            worker.join();
    }

    // The decoder has written this many bytes; passed on in steps, so that the
    // hashing thread is not woken for every frame.
    void written (size_t bytes)
    {
        if (bytes - published >= publishStep || bytes == stream.total)
            progress.advanceTo (published = bytes);
    }

    // Waits for the hash of everything written; only meaningful once all of it is.
    juce::MD5 finish()
    {
        progress.stop();
        if (worker.joinable())
            worker.join();
        else
            digest = juce::MD5 (stream, (juce::int64) stream.total);
        return digest;
    }

private:
    static constexpr size_t publishStep = 256 * 1024;

    // A read waits for the decoder to write past the read position; once it has
    // stopped, the stream ends at what was written.
    struct Stream final : juce::InputStream
    {
        Stream (const juce::uint8* bytes_, size_t total_, Progress& progress_)
            : bytes (bytes_), total (total_), progress (progress_)
        {
        }

        int read (void* destination, int maxBytes) override
        {
            const auto count = std::min ((size_t) std::max (0, maxBytes), progress.waitBeyond (position) - position);
            std::memcpy (destination, bytes + position, count);
            position += count;
            return (int) count;
        }

        juce::int64 getTotalLength() override { return (juce::int64) total; }
        bool isExhausted() override { return position >= total; }
        juce::int64 getPosition() override { return (juce::int64) position; }
        bool setPosition (juce::int64) override { return false; }

        const juce::uint8* const bytes;
        const size_t total;
        Progress& progress;
        size_t position = 0;
    };

    Progress progress;
    Stream stream;
    size_t published = 0;
    juce::MD5 digest;
    std::thread worker;
};

// Decodes every frame into interleaved little-endian 16-bit samples, refusing a
// stream that reports any decoding error or disagrees with its STREAMINFO.
class ResultDecoder
{
public:
    ResultDecoder (const juce::uint8* flac, size_t flacSize, const StreamInfo& expected, juce::uint8* pcm, FollowingHash& hash)
        : data (flac), size (flacSize), expected (expected), pcm (pcm), hash (hash)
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

        interleave16 (buffer, channels, header.blocksize, d.pcm + d.decodedSamples * channels * 2);
        d.decodedSamples += header.blocksize;
        d.hash.written ((size_t) d.decodedSamples * channels * 2);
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
    FollowingHash& hash;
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

// The length over which a result is compared with its reference: the sample count
// asked for, limited to both buffers; 0 when either has no channels.
int comparedLength (const juce::AudioBuffer<float>& result, const juce::AudioBuffer<float>& reference, int sampleCount)
{
    if (result.getNumChannels() == 0 || reference.getNumChannels() == 0)
        return 0;

    return std::min ({ std::max (sampleCount, 0), reference.getNumSamples(), result.getNumSamples() });
}

// The level fit's pass over a result: non-finite samples become 0, the peak is kept
// over every sample, and the squares of each channel's first samples are added to
// one sum, channel after channel. The sum is added strictly in that order, so that
// the gain comes out the same to the last bit however the pass is cut up.
struct ResultScan
{
    double peak = 0.0, sum = 0.0;

    // Cleans a run of samples, takes its peak and adds the squares of its first
    // `summed` samples.
    void add (float* samples, int length, int summed) noexcept
    {
        // The peak does not depend on the order, so four of them run side by side.
        float peaks[4] {};
        int i = 0;

        for (; i + 4 <= length; i += 4)
            for (int k = 0; k < 4; ++k)
                peaks[k] = std::max (peaks[k], clean (samples[i + k]));

        for (; i < length; ++i)
            peaks[0] = std::max (peaks[0], clean (samples[i]));

        peak = std::max ({ peak, (double) peaks[0], (double) peaks[1], (double) peaks[2], (double) peaks[3] });

        for (i = 0; i < summed; ++i)
        {
            const auto s = (double) samples[i];
            sum += s * s;
        }
    }

private:
    // The magnitude of a sample made finite; the sample is written only when it was not.
    static float clean (float& sample) noexcept
    {
        if (! std::isfinite (sample))
            sample = 0.0f;
        return std::abs (sample);
    }
};

// The end of the level fit, once the whole result is scanned: a silent reference
// silences it (gain 0); otherwise it is brought to the reference level without
// passing the peak ceiling, its channels side by side. The gain applied.
double finishLevelFit (juce::AudioBuffer<float>& result, const ResultScan& scan, double referenceLevel, int common)
{
    if (referenceLevel == 0.0)
    {
        result.clear();
        return 0.0;
    }

    const auto resultLevel = std::sqrt (scan.sum / ((double) result.getNumChannels() * common));
    auto gain = resultLevel > 0.0 ? referenceLevel / resultLevel : 1.0;

    if (scan.peak > 0.0)
        gain = std::min (gain, peakCeiling / scan.peak);

    auto* const* channels = result.getArrayOfWritePointers();
    runSideBySide (result.getNumChannels(), [&] (int channel)
    {
        auto* samples = channels[channel];

        for (int i = 0; i < result.getNumSamples(); ++i)
            samples[i] = finiteOrZero ((float) (samples[i] * gain));
    });

    return gain;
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
    return decodeFlacResultToWav (flac.getData(), flac.getSize(), wavOut);
}

bool decodeFlacResultToWav (const void* flacData, size_t flacSize, juce::MemoryBlock& wavOut)
{
    const auto* flac = static_cast<const juce::uint8*> (flacData);
    StreamInfo info;

    if (flac == nullptr || ! readResultStreamInfo (flac, flacSize, info))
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
    adviseLargePages (bytes, wav.getSize());
    FollowingHash hash (bytes + wavHeaderBytes, dataBytes);
    ResultDecoder decoder (flac, flacSize, info, bytes + wavHeaderBytes, hash);

    if (! decoder.run())
        return false;

    const auto digest = hash.finish();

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
    const auto common = comparedLength (result, reference, sampleCount);

    if (common == 0)
        return 1.0;

    ResultScan scan;

    for (int channel = 0; channel < result.getNumChannels(); ++channel)
        scan.add (result.getWritePointer (channel), result.getNumSamples(), common);

    return finishLevelFit (result, scan, measureRms (reference, common, channelCount, mixToMid), common);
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
    const auto resample = resultRate != clipRate;
    const auto silent = ! resample && result.hasBeenCleared();
    const auto common = comparedLength (conformed, reference, sampleCount);

    if (silent)
    {
        conformed.clear();

        if (common == 0)
            return conformed;
    }

    // matchResultLevel's steps, spread over threads: each channel is made on a thread
    // of its own, while this one (task 0, which may wait for the others) measures the
    // reference and then follows the channels as they come out, cleaning and
    // scanning them in the order matchResultLevel takes, so that the gain comes out
    // the same to the last bit.
    const auto outLength = conformed.getNumSamples();
    auto* const* outputs = conformed.getArrayOfWritePointers();
    std::vector<Progress> progress ((size_t) channels);
    std::vector<char> ok ((size_t) channels, 1);
    double referenceLevel = 0.0;
    ResultScan scan;

    runSideBySide (channels + 1, [&] (int task)
    {
        if (task > 0)
        {
            const auto channel = task - 1;
            auto& made = progress[(size_t) channel];
            auto* out = outputs[channel];
            adviseLargePages (out, (size_t) outLength * sizeof (float));

            if (resample)
            {
                // Each whole channel is one signal to the filter, fed in cache-sized
                // blocks; the follower is woken every few blocks, not for each one.
                int published = 0;
                ChannelResampler resampler (resultRate, clipRate, std::min (result.getNumSamples(), resamplerBlockLength));
                ok[(size_t) channel] = resampler.process (result.getReadPointer (channel), result.getNumSamples(), out, outLength,
                                                          [&] (int written)
                                                          {
                                                              if (written - published >= followStep || written == outLength)
                                                                  made.advanceTo ((size_t) (published = written));
                                                          }) ? 1 : 0;
            }
            else if (! silent)
            {
                std::copy_n (result.getReadPointer (channel), std::min (result.getNumSamples(), outLength), out);
            }

            if (ok[(size_t) channel] != 0)
                made.advanceTo ((size_t) outLength);

            made.stop();
            return;
        }

        if (common == 0)
            return;

        referenceLevel = measureRms (reference, common, channelCount, mixToMid);

        for (int channel = 0; channel < channels; ++channel)
        {
            for (size_t seen = 0; seen < (size_t) outLength;)
            {
                const auto available = progress[(size_t) channel].waitBeyond (seen);

                if (available <= seen)
                    return;   // the channel failed; nothing here will be used

                const auto from = (int) seen, count = (int) (available - seen);
                scan.add (outputs[channel] + from, count, std::clamp (common - from, 0, count));
                seen = available;
            }
        }
    });

    if (std::find (ok.begin(), ok.end(), 0) != ok.end())
        return {};

    if (common > 0)
        finishLevelFit (conformed, scan, referenceLevel, common);

    return conformed;
}
} // namespace qorm
