/*
 * Decodes Opus through opusfile behind JUCE's audio format interface; writing is not offered.
 * createReaderFor wraps a stream in a reader whose constructor opens it through three C callbacks
 * and fills in the format fields, and hands that reader out only when all of this succeeded. Reads
 * then decode interleaved floats chunk by chunk and spread them over the destination channels. The
 * decoder's place carries over between reads: position mirrors it, so consecutive reads go on
 * without seeking.
 */
#include "core/OpusAudioFormat.h"

#include <opusfile.h>

#include <cstdio>
#include <vector>

namespace qorm
{
namespace
{
constexpr int opusRate = 48000;            // the one rate Opus decodes at
constexpr int longestPacketFrames = 5760;  // 120 ms at 48 kHz
constexpr int holesBeforeGivingUp = 64;    // gaps in a row with nothing decoded between them

int readStream (void* stream, unsigned char* data, int bytes)
{
    return static_cast<juce::InputStream*> (stream)->read (data, bytes);
}

// JUCE streams seek only to absolute positions, so the relative forms are turned into one first.
// Seeking from the end needs a known length and fails with -1 without it.
int seekStream (void* stream, opus_int64 offset, int whence)
{
    auto* in = static_cast<juce::InputStream*> (stream);
    opus_int64 target = offset;
    if (whence == SEEK_CUR)
        target += in->getPosition();
    else if (whence == SEEK_END)
    {
        const auto total = in->getTotalLength();
        if (total < 0)
            return -1;
        target += total;
    }
    else if (whence != SEEK_SET)
        return -1;

    return target >= 0 && in->setPosition (target) ? 0 : -1;
}

opus_int64 tellStream (void* stream)
{
    return static_cast<juce::InputStream*> (stream)->getPosition();
}

const juce::String opusFormatName { "Opus file" };

class OpusReader final : public juce::AudioFormatReader
{
public:
    explicit OpusReader (juce::InputStream* in) : AudioFormatReader (in, opusFormatName)
    {
        // No close callback: the stream belongs to the reader (or, on failure, to the caller).
        const OpusFileCallbacks callbacks { readStream, seekStream, tellStream, nullptr };
        int error = 0;
        file = op_open_callbacks (in, &callbacks, nullptr, 0, &error);
        if (file == nullptr)
            return;

        // A length is needed, so only seekable streams open.
        const auto total = op_pcm_total (file, -1);
        // Taken from the first link; a chained file may change its channel count later, which
        // readSamples handles per chunk.
        const auto channels = op_channel_count (file, 0);
        if (total < 0 || channels < 1)
            return;

        // Set only after every check has passed, because isOpen takes a non-zero rate as the sign
        // of success.
        sampleRate = opusRate;
        numChannels = (unsigned int) channels;
        lengthInSamples = total;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        // Counted in floats, not frames: stereo gives 5760 * 2 = 11520.
        interleaved.resize ((size_t) longestPacketFrames * (size_t) channels);
    }

    ~OpusReader() override
    {
        // Runs before the base destructor deletes the stream, so the decoder goes before what it
        // reads from.
        if (file != nullptr)
            op_free (file);
    }

    bool isOpen() const noexcept { return file != nullptr && sampleRate > 0.0; }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // With usesFloatingPointData set, JUCE passes float buffers through these int pointers.
        auto* const* dest = reinterpret_cast<float* const*> (destSamples);
        const auto clear = [&] (int from) {
            for (int c = 0; c < numDestChannels; ++c)
                if (dest[c] != nullptr && from < numSamples)
                    juce::FloatVectorOperations::clear (dest[c] + startOffsetInDestBuffer + from, numSamples - from);
        };

        // Past the end reads as silence, as in JUCE's own readers.
        const auto available = (int) juce::jlimit<juce::int64> (0, numSamples, lengthInSamples - startSampleInFile);
        if (available > 0 && startSampleInFile != position)
        {
            if (startSampleInFile < 0 || op_pcm_seek (file, startSampleInFile) != 0)
            {
                // The decoder's place is unknown after a failure; -1 matches no real frame, so the
                // next read from one seeks again.
                position = -1;
                clear (0);
                return false;
            }
            position = startSampleInFile;
        }

        int done = 0, holes = 0;
        while (done < available)
        {
            const auto wanted = std::min (available - done, longestPacketFrames);
            int link = 0;
            const auto got = op_read_float (file, interleaved.data(), wanted * (int) numChannels, &link);
            // A hole is only a gap in the data and decoding can go on after it; the 64th in a row
            // falls through to the failure below.
            if (got == OP_HOLE && ++holes < holesBeforeGivingUp)
                continue;
            if (got <= 0)
            {
                // The stream ended before its announced length, or broke.
                position = -1;
                clear (done);
                return false;
            }

            holes = 0;
            const auto* head = op_head (file, link);
            const auto linkChannels = head != nullptr ? std::max (1, head->channel_count) : (int) numChannels;
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (dest[c] == nullptr)
                    continue;
                auto* out = dest[c] + startOffsetInDestBuffer + done;
                // Destination channels beyond the link's own repeat its last one, so a mono link
                // fills both sides of a stereo buffer.
                const auto from = std::min (c, linkChannels - 1);
                for (int i = 0; i < got; ++i)
                    out[i] = interleaved[(size_t) (i * linkChannels + from)];
            }
            done += got;
            // Must advance with every decoded chunk, or the next consecutive read would seek
            // needlessly or continue from the wrong frame.
            position += got;
        }

        clear (available);
        return true;
    }

private:
    OggOpusFile* file = nullptr;
    juce::int64 position = 0;   // the next frame op_read_float yields
    std::vector<float> interleaved;
};
} // namespace

OpusAudioFormat::OpusAudioFormat() : juce::AudioFormat (opusFormatName, ".opus") {}
OpusAudioFormat::~OpusAudioFormat() = default;

juce::Array<int> OpusAudioFormat::getPossibleSampleRates() { return { opusRate }; }
juce::Array<int> OpusAudioFormat::getPossibleBitDepths() { return { 32 }; }
bool OpusAudioFormat::canDoStereo() { return true; }
bool OpusAudioFormat::canDoMono() { return true; }
bool OpusAudioFormat::isCompressed() { return true; }

juce::AudioFormatReader* OpusAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<OpusReader> (sourceStream);
    if (reader->isOpen())
        return reader.release();

    // The reader's destructor deletes its input, so the stream is detached first when the caller
    // is to keep it.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

std::unique_ptr<juce::AudioFormatWriter> OpusAudioFormat::createWriterFor (std::unique_ptr<juce::OutputStream>&,
                                                                          const juce::AudioFormatWriterOptions&)
{
    return nullptr;
}
} // namespace qorm
