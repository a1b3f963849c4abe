/*
 * Checks the conversion of job audio both ways: 16-bit 44.1 kHz WAV into FLAC for upload, FLAC
 * back into a WAV, and the resampling and level fit of a result to its clip. Test signals are
 * whole 16-bit values, so the expected WAVs can be compared byte for byte instead of within a
 * tolerance. FLAC streams come from the installed flac command, from the encoder under test or
 * from two embedded texts, and tests that need the command skip when it is absent. Refusal tests
 * fill the output with a marker first and require it unchanged afterwards.
 */
#include "cloud/JobAudioBodies.h"
#include "core/AudioWriters.h"
#include "platform/Resampler.h"

#include "tests/cloud/WavHeaderFixture.h"
#include "tests/support/TempHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace qorm;

namespace
{
// A signal with some structure and some noise, as whole 16-bit values, so that
// every codec path has to be exact.
juce::AudioBuffer<float> testSignal (int channels, int length, double rate, juce::uint32 seed = 1)
{
    juce::AudioBuffer<float> buffer (channels, length);
    // One generator with a fixed seed serves all channels in turn, so equal arguments give equal
    // buffers, and each channel gets its own stretch of noise. Callers rely on this when they
    // build the same signal twice.
    juce::Random random ((juce::int64) seed);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
        {
            // Channel c carries a sine at 220 * (c + 1) Hz, so swapped or merged channels show up
            // as wrong samples.
            const auto tone = 0.4 * std::sin (juce::MathConstants<double>::twoPi * (220.0 * (c + 1)) * i / rate);
            const auto noise = 0.05 * (random.nextDouble() - 0.5);
            // The sum stays below 0.425, so nothing clips. Rounding to an integer and dividing by
            // 32768 gives a value that a float holds exactly and that canonicalWav gets back by
            // multiplying by 32768.
            buffer.setSample (c, i, (float) std::round ((tone + noise) * 32767.0) / 32768.0f);
        }

    return buffer;
}

juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::MemoryBlock block;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (block, false);
    auto writer = qorm::makeAudioWriter (format, stream, rate, audio.getNumChannels(), bits);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    // The writer has to be destroyed before the block is returned, because a JUCE WAV writer fills
    // in the final sizes in its header when it is destroyed. Returned earlier, the block could
    // hold an unfinished header.
    writer.reset();
    return block;
}

// The canonical WAV a result must become: the 44-byte header, then the samples.
juce::MemoryBlock canonicalWav (const juce::AudioBuffer<float>& audio, int rate)
{
    const auto channels = audio.getNumChannels();
    // Two bytes per sample: 1000 stereo frames make 4000 data bytes, and the RIFF size passed
    // below is 4036, since 36 of the 44 header bytes come after the size field.
    const auto dataBytes = (juce::uint32) (audio.getNumSamples() * channels * 2);
    juce::MemoryOutputStream out;
    out << qorm::test::wavHeader (channels, rate, dataBytes, dataBytes + 36, 0);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            out.writeShort ((short) juce::jlimit (-32768, 32767, (int) std::lround (audio.getSample (c, i) * 32768.0f)));

    return out.getMemoryBlock();
}

// What a finished command left behind. The exit code stays -1 if the process never started, so a
// missing program fails a check for 0 just as a failing one does.
struct Tool
{
    int exitCode = -1;
    juce::String output;
};

Tool run (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    Tool result;

    if (process.start (arguments))
    {
        // The output is read to its end before the wait. The other way round, a child that fills
        // the pipe would block on writing while this process waits for it to exit.
        result.output = process.readAllProcessOutput();
        // Waits at most 60 seconds. The exit code is fetched after this, since a process that is
        // still running has none to give.
        process.waitForProcessToFinish (60000);
        result.exitCode = (int) process.getExitCode();
    }

    return result;
}

// The fixed path is tried first because it needs no process. Otherwise the command is started
// through the search path, and a failure to start reads as exit code -1 and so as not installed.
bool haveFlacTool()
{
    return juce::File ("/usr/bin/flac").existsAsFile() || run ({ "flac", "--version" }).exitCode == 0;
}

// The process id keeps test programs running at the same time out of each other's files. Within
// one process the same name gives the same file, so whoever uses one has to overwrite it and
// delete it afterwards.
juce::File scratchFile (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qorm-flac-" + juce::String (getpid()) + "-" + name);
}

// The reference encoder's stream for this audio (its default metadata included).
juce::MemoryBlock referenceFlac (const juce::AudioBuffer<float>& audio, double rate, int bits,
                                 const juce::StringArray& options = {})
{
    const auto wav = scratchFile ("in.wav"), flac = scratchFile ("out.flac");
    wav.replaceWithData (wavBytes (audio, rate, bits).getData(), wavBytes (audio, rate, bits).getSize());
    // With -f the encoder overwrites an output file left over from before. The extra options go in
    // ahead of the input name, which stays the last argument.
    juce::StringArray arguments { "flac", "--silent", "-f", "-o", flac.getFullPathName() };
    arguments.addArray (options);
    arguments.add (wav.getFullPathName());
    const auto tool = run (arguments);
    juce::MemoryBlock bytes;
    flac.loadFileAsData (bytes);
    wav.deleteFile();
    flac.deleteFile();
    // Checked after both files are deleted, so a failed run leaves nothing behind. It is an EXPECT
    // because the fatal ASSERT macros can only be used in functions that return void.
    EXPECT_EQ (tool.exitCode, 0) << tool.output;
    return bytes;
}

// Known contents for an output block. A refusal test passes a copy in and compares it afterwards,
// which catches a function that clears or half fills its output before it fails.
juce::MemoryBlock sentinel()
{
    return juce::MemoryBlock ("untouched", 9);
}

// Overwrites bytes in place from the offset onwards and never grows the block, so the offset plus
// the number of bytes must lie within it.
void patch (juce::MemoryBlock& block, size_t offset, std::initializer_list<int> bytes)
{
    for (auto b : bytes)
        static_cast<juce::uint8*> (block.getData())[offset++] = (juce::uint8) b;
}

// The same stream with every metadata block after STREAMINFO cut out, so that
// STREAMINFO carries the last-block flag.
juce::MemoryBlock withoutMetadataAfterStreamInfo (const juce::MemoryBlock& flac)
{
    const auto* bytes = static_cast<const juce::uint8*> (flac.getData());
    // The first metadata block header comes right after the four marker bytes.
    size_t at = 4;
    bool last = false;

    // Walks from header to header until it has passed the block flagged as last, which leaves the
    // position on the first audio frame. The lengths are taken as they stand, so the input must be
    // a well-formed stream.
    while (! last)
    {
        last = (bytes[at] & 0x80) != 0;
        // A block header is one byte of flag and type and then a 24-bit big-endian length of the
        // body. STREAMINFO has length 34, so the position goes from 4 to 4 + 4 + 34 = 42.
        at += 4 + (size_t) ((bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]);
    }

    // The first 42 bytes are the marker (4), the block header (4) and the STREAMINFO body (34).
    juce::MemoryBlock result (bytes, 42);
    result.append (bytes + at, flac.getSize() - at);
    // The high bit marks the last metadata block and the low seven bits hold the type, 0 for
    // STREAMINFO. Without the flag a decoder would read the first frame as another block header.
    static_cast<juce::uint8*> (result.getData())[4] = 0x80;
    return result;
}

// Rewrites one field of the 64-bit STREAMINFO word at byte 18.
juce::MemoryBlock withStreamInfoField (juce::MemoryBlock block, int shift, int width, juce::uint64 value)
{
    // The big-endian word holds, from the top, 20 bits of sample rate, 3 of channels minus one, 5
    // of bits per sample minus one and 36 of total frames, so the shifts are 44, 41, 36 and 0.
    // Declaring three channels therefore means shift 41, width 3, value 2. The block is a by-value
    // copy, so the caller's stream stays intact.
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    juce::uint64 word = 0;
    for (int i = 18; i < 26; ++i)
        word = (word << 8) | bytes[i];
    // The mask clears the old field and also cuts the new value to the field's width, so the
    // neighbouring fields keep their bits.
    const auto mask = ((1ull << width) - 1) << shift;
    word = (word & ~mask) | ((value << shift) & mask);
    for (int i = 25; i >= 18; --i, word >>= 8)
        bytes[i] = (juce::uint8) word;
    return block;
}

// Two fixed results as the reference encoder made them (1152-sample blocks, the
// last one short, no metadata but STREAMINFO), from the integer signal below:
// triangles from full scale to full scale with a run of both extremes.
const char* const fixedMonoResult =
    "ZkxhQ4AAACIEgASAAACNAAF2CsRA8AAABXuReR39/20+43p5o31T5LZR//g5CAD5FIAAgQEUP/////D/////8P/////w////"
    "//D/////8P/////w//////SEIQAAAAAAAAAACcIQhCEIQhCEIQhCEIQhCEIQhCEA//////D/////8P/////w//////D/////"
    "8P/////0hCEIQgAAAAAAAAAAFIQhCEIQhCEIQhCEIQhCEIQhAP/////w//////D/////8P/////w//////D/////9IQhCEIQ"
    "hAAAAAAAAAAAJwhCEIQhCEIQhCEIQhCEIQD/////8P/////w//////D/////8P/////8gAQAIAEACABAAgAQAIAEACABAAgA"
    "QAIAEACABAAgAQAIAEACABAAgAQAIAEAAAAAAF9YAAAAFdOABAAgAQAIAEADIAEACABAAgAQAIAEACABAAgAQAIAEACABAAg"
    "AQAIAEACABAAgAQAIAEACABAAgAQAIAEAAAAAAF9UAAAAGdiABAAD/////8P/////w//////wnH/+GkIAfrgFASEBYUApJJJ"
    "JJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAA8kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkgGrA=";

const char* const fixedStereoResult =
    "ZkxhQ4AAACIEgASAAAFyAARYCsRC8AAABXvJSrd+DNK9J4cQAmwJalEX//g5GACuFIAAgQEUP/////D/////8P/////w////"
    "//D/////8P/////w//////SEIQAAAAAAAAAACcIQhCEIQhCEIQhCEIQhCEIQhCEA//////D/////8P/////w//////D/////"
    "8P/////0hCEIQgAAAAAAAAAAFIQhCEIQhCEIQhCEIQhCEIQhAP/////w//////D/////8P/////w//////D/////9IQhCEIQ"
    "hAAAAAAAAAAAJwhCEIQhCEIQhCEIQhCEIQD/////8P/////w//////D/////8P/////8gAQAIAEACABAAgAQAIAEACABAAgA"
    "QAIAEACABAAgAQAIAEACABAAgAQAIAEAAAAAAF9YAAAAFdOABAAgAQAIAEADIAEACABAAgAQAIAEACABAAgAQAIAEACABAAg"
    "AQAIAEACABAAgAQAIAEACABAAgAQAIAEAAAAAAF9UAAAAGdiABAAD/////8P/////w//////FOlp5mYUP/////YAAAAAAACZ"
    "AgQIECBAgQIECBAgQIECBAgQIECBAgQIECBAgQIEAP/////2gQIECBAgQIECBAgAAAAAAAAS4ECBAgQIECBAgQIECBAgQIEC"
    "BAD/////9oECBAgQIECBAgQIECBAgQIECBAgQIEAAAAAAAACZAgQIECBAgQA//////D/////9oECAAAAAAAABLgQIECBAgQI"
    "ECBAgQIECBAgQIECBAgQIECBAgQA//////aBAgQIECBAgQIECBAgQAAAAAAAAJkCBAgQIECBAgQIECBAgQIEAP/////2gQIE"
    "CBAgQIECBAgQIECBAgQIECBAgQIECAAAAAAAABLgQIECBAD/////8P/////2gQIECBAAAAAAAAAmQIECBAgQIECBAgQIECBA"
    "gQIECBAgQIECBAD/////9oECBAgQIECBAgQIECBAgQIAAAAAAAAEuBAgQIECBAgQIECBAgQA//////aBAgQIECBAgQIECBAg"
    "QIECBAgQIECBAgQIECBAAAAAAAAAmQIEAP/////w//////aBAgQIECBAgAAAAAAAAS4ECBAgQIECBAgQIECBAgQIECBAgQIE"
    "AP/////2gQIECBAgQIECBAgQIECBAgQIEAAAAAAAACZAgQIECBAgQIECBAD/////9oECBAgQIECBAgQIECBAgQIECBAgQIEC"
    "BAgQIECBAgAAAAAAAAS8gAQAIAEACABAAgAQAIAEACABAAgAQAIAEACABAAgAQAIAEACABAAgAQAIAEAAAAA2kgAACKhAAgA"
    "QAIAEACABUAIAQAgBACAEAIAQAgBACAEAIAQAgBACAEAIAQAgBACAEAIAQAgBACAEAIAAAABloAAACL8AIANAgQIECBAgQIE"
    "CAAAAAAAABMgQIECBAgQIECBAgQIECBAgQIECAH/////7QIECBAgQIECBAgQIECBAgQIECBAgQAAAAAAAAJcCBAgQIECBAgA"
    "1gj/+GkYAfpCFASEBYUApJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJJAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAA8kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkgot7a"
    "xsALBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBAAAAAAAAAAAAAAAABZBBB"
    "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBAAAAAAAAAAAAAAAA"
    "BXBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBAAAAAAAAAAA"
    "AAAAABZBBBBBAMPd";

juce::MemoryBlock fromBase64 (const char* text)
{
    juce::MemoryOutputStream out;
    juce::Base64::convertFromBase64 (out, text);
    return out.getMemoryBlock();
}

// The fixed results' samples: 1403 frames at 44100 Hz.
juce::AudioBuffer<float> fixedResultSignal (int channels)
{
    const auto triangle = [] (int i, int slope)
    {
        // Both slopes used divide 65535 exactly: 257 gives 255 steps and 771 gives 85, so each
        // ramp runs from -32768 to 32767 without overshooting. With slope 257, i = 0 gives -32768,
        // i = 255 gives 32767 and i = 510 is back at -32768.
        const auto steps = 65535 / slope, at = i % (2 * steps);
        return -32768 + slope * (at < steps ? at : 2 * steps - at);
    };

    juce::AudioBuffer<float> audio (channels, 1403);

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const bool extremes = i >= 1000 && i < 1040;
        audio.setSample (0, i, (float) (extremes ? 32767 : triangle (i, 257)) / 32768.0f);

        // -1 - x mirrors the 16-bit range onto itself, with -32768 and 32767 trading places, where
        // plain negation would turn -32768 into 32768 and leave the range. The first value is -1 -
        // 5782 = -5783.
        if (channels > 1)
            audio.setSample (1, i, (float) (extremes ? -32768 : -1 - triangle (i + 50, 771)) / 32768.0f);
    }

    return audio;
}

// The result fit the plain way, one channel and one step after another: each
// channel resampled in one block, then the level fit as a single pass over the
// result, its sum of squares taken channel after channel.
juce::AudioBuffer<float> plainFit (const juce::AudioBuffer<float>& result, double resultRate, double clipRate,
                                   const juce::AudioBuffer<float>& reference, int sampleCount, int channelCount,
                                   bool mixToMid)
{
    // A result with more than two channels keeps its first two, and a mono result stays mono.
    const auto channels = std::min (result.getNumChannels(), 2);
    // Rounds up, so a partial last frame still gets a place: 100000 frames from 44.1 to 48 kHz
    // come to 108843.5 and give 108844.
    const auto length = (int) std::ceil ((double) result.getNumSamples() * clipRate / resultRate);
    juce::AudioBuffer<float> fitted (channels, length);

    for (int c = 0; c < channels; ++c)
    {
        // Each channel gets a new resampler, so no filter state passes from one channel to the
        // next. At equal rates the samples are copied instead, since resampling could change their
        // bits.
        if (resultRate != clipRate)
            EXPECT_TRUE (ChannelResampler (resultRate, clipRate).process (result.getReadPointer (c), result.getNumSamples(),
                                                                          fitted.getWritePointer (c), length));
        else
            fitted.copyFrom (c, 0, result, c, 0, length);
    }

    // The levels are compared over the stretch that the sample count, the reference and the fitted
    // result all cover. A negative count is treated as 0.
    const auto common = std::min ({ std::max (sampleCount, 0), reference.getNumSamples(), length });
    // With nothing to compare, the result goes back before the loop that zeroes NaN and infinity,
    // so such samples stay in it at equal rates. The bit comparison holds the real fit to the same
    // behaviour.
    if (common == 0 || reference.getNumChannels() == 0)
        return fitted;

    // The sum adds up in double, all of one channel and then the next. Floating-point addition
    // depends on order, so interleaving the channels could change the last bits of the gain.
    double peak = 0.0, sum = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
        {
            const auto s = std::isfinite (fitted.getSample (c, i)) ? (double) fitted.getSample (c, i) : 0.0;
            fitted.setSample (c, i, (float) s);
            peak = std::max (peak, std::abs (s));
            // The peak covers the whole length but the sum only the common part, because the tail
            // is scaled too and must also stay under the peak limit.
            if (i < common)
                sum += s * s;
        }

    // The reference is measured by the same function that the ResultLevel tests check on its own,
    // so this copy of the fit leans on it instead of repeating it.
    const auto referenceLevel = measureRms (reference, common, channelCount, mixToMid);
    if (referenceLevel == 0.0)
    {
        fitted.clear();
        return fitted;
    }

    const auto resultLevel = std::sqrt (sum / ((double) channels * common));
    // A silent result has no level to divide by and gets gain 1. The limit then keeps the loudest
    // sample at 0.95: with a peak of 0.5 the gain cannot exceed 1.9, whatever the levels ask for.
    auto gain = resultLevel > 0.0 ? referenceLevel / resultLevel : 1.0;
    if (peak > 0.0)
        gain = std::min (gain, 0.95 / peak);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
        {
            const auto scaled = (float) (fitted.getSample (c, i) * gain);
            fitted.setSample (c, i, std::isfinite (scaled) ? scaled : 0.0f);
        }

    return fitted;
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    // Compares bytes, not values, because NaN does not equal itself and 0.0 equals -0.0. Two
    // buffers that both kept a NaN can match here, and a flipped sign on a zero counts as a
    // difference.
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), (size_t) a.getNumSamples() * sizeof (float)) != 0)
            return false;

    return true;
}
} // namespace

TEST (UploadTransport, AcceptsOnlyTheFormWeWrite)
{
    // Whole numbers written as 1.0 or 44100.0 and unknown extra keys are accepted. A number given
    // as a string, a codec in capitals, a missing key, or something other than an object where one
    // is expected is refused.
    const std::pair<const char*, bool> cases[] = {
        { R"({"schema_version": 1, "upload": {"codec": "flac", "sample_rate": 44100, "bits_per_sample": 16}})", true },
        { R"({"schema_version": 1.0, "upload": {"codec": "flac", "sample_rate": 44100.0, "bits_per_sample": 16}, "extra": 1})", true },
        { R"({"schema_version": 2, "upload": {"codec": "flac", "sample_rate": 44100, "bits_per_sample": 16}})", false },
        { R"({"schema_version": 1, "upload": {"codec": "flac", "sample_rate": 48000, "bits_per_sample": 16}})", false },
        { R"({"schema_version": 1, "upload": {"codec": "FLAC", "sample_rate": 44100, "bits_per_sample": 16}})", false },
        { R"({"schema_version": 1, "upload": {"codec": "flac", "sample_rate": 44100, "bits_per_sample": 24}})", false },
        { R"({"schema_version": 1, "upload": {"codec": "flac", "sample_rate": "44100", "bits_per_sample": 16}})", false },
        { R"({"schema_version": 1, "upload": {"codec": "flac", "sample_rate": 44100}})", false },
        { R"({"upload": {"codec": "flac", "sample_rate": 44100, "bits_per_sample": 16}})", false },
        { R"({"schema_version": 1, "upload": "flac"})", false },
        { R"([1])", false },
    };

    for (const auto& [json, expected] : cases)
        EXPECT_EQ (isFlacUploadTransport (juce::JSON::parse (json)), expected) << json;
}

TEST (FlacUpload, RefusesEverythingButTheUploadForm)
{
    const auto stereo = testSignal (2, 1000, 44100);
    // Each of the first five inputs differs from the accepted form in a single property, so a
    // refusal can be traced to it. The sixth has the RIFF and WAVE words in place but no chunks
    // after them.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "48000 Hz", wavBytes (stereo, 48000, 16) },
        { "24-bit", wavBytes (stereo, 44100, 24) },
        { "32-bit float", wavBytes (stereo, 44100, 32) },
        { "3 channels", wavBytes (testSignal (3, 1000, 44100), 44100, 16) },
        { "no samples", wavBytes (juce::AudioBuffer<float> (2, 0), 44100, 16) },
        { "not a WAV", juce::MemoryBlock ("RIFF....WAVEjunk", 16) },
        { "empty", juce::MemoryBlock() },
    };

    for (const auto& [what, wav] : cases)
    {
        auto out = sentinel();
        EXPECT_FALSE (encodeFlacUpload (wav, out)) << what;
        EXPECT_EQ (out, sentinel()) << what << ": a refusal leaves the output as it was";
    }
}

TEST (FlacUpload, TheReferenceDecoderVerifiesAndRestoresIt)
{
    if (! haveFlacTool())
        GTEST_SKIP() << "the flac command is not installed";

    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        // The length, 88217 frames, is odd and so not a multiple of any even block size, which
        // brings a short last block into the check.
        const auto audio = testSignal (channels, 44100 * 2 + 17, 44100, (juce::uint32) channels);
        juce::MemoryBlock flac;
        ASSERT_TRUE (encodeFlacUpload (wavBytes (audio, 44100, 16), flac));

        const auto file = scratchFile ("upload.flac"), decoded = scratchFile ("upload.wav");
        file.replaceWithData (flac.getData(), flac.getSize());
        // With -t the command decodes the whole stream and checks it against the stored MD5
        // without writing a file.
        const auto test = run ({ "flac", "-t", file.getFullPathName() });
        EXPECT_EQ (test.exitCode, 0) << test.output;

        const auto decode = run ({ "flac", "--silent", "-d", "-f", "-o", decoded.getFullPathName(), file.getFullPathName() });
        ASSERT_EQ (decode.exitCode, 0) << decode.output;
        juce::MemoryBlock wav;
        decoded.loadFileAsData (wav);
        // Compares whole files, so the 44-byte header has to agree as well as the samples.
        EXPECT_EQ (wav, canonicalWav (audio, 44100)) << "every sample survives the trip";

        // Our own decoder reads our upload the same way.
        juce::MemoryBlock ours;
        EXPECT_TRUE (decodeFlacResultToWav (flac, ours));
        EXPECT_EQ (ours, canonicalWav (audio, 44100));

        file.deleteFile();
        decoded.deleteFile();
    }
}

TEST (FlacResult, ReferenceEncodedStreamsBecomeTheCanonicalWav)
{
    if (! haveFlacTool())
        GTEST_SKIP() << "the flac command is not installed";

    struct Case { int channels, rate, length; juce::StringArray options; };
    // The rates include 8000 and 192000, the outermost ones accepted; 7999 and 192001 are refused
    // in the next test. The lengths include a single frame and 4097 frames in a block of up to
    // 4608, where the only block is a short one.
    const Case cases[] = {
        { 2, 48000, 48000 * 3 + 5, {} },           // default level, seek table and comments
        { 1, 44100, 10000, { "-8" } },
        { 2, 96000, 20000, { "-0", "--no-padding" } },
        { 1, 8000, 1, {} },
        { 2, 192000, 4097, { "--blocksize=4608" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch " + juce::String (c.rate) + " Hz");
        const auto audio = testSignal (c.channels, c.length, c.rate);
        const auto flac = referenceFlac (audio, c.rate, 16, c.options);
        juce::MemoryBlock wav;
        ASSERT_TRUE (decodeFlacResultToWav (flac, wav));
        EXPECT_EQ (wav, canonicalWav (audio, c.rate));
    }
}

TEST (FlacResult, RefusesWhatItCannotVerify)
{
    if (! haveFlacTool())
        GTEST_SKIP() << "the flac command is not installed";

    const auto audio = testSignal (2, 30000, 48000);
    const auto good = referenceFlac (audio, 48000, 16);
    const auto size = good.getSize();

    // Offsets used below: 0 to 3 hold the marker, 4 the flag and type of the first block, 5 to 7
    // its length, 26 to 41 the MD5 of the samples. Type 4 is a comment block, so 0x84 is a comment
    // flagged as last and 0x04 one that is not.
    const auto onlyStreamInfo = withoutMetadataAfterStreamInfo (good);
    auto lastBlockIsComment = onlyStreamInfo;
    patch (lastBlockIsComment, 4, { 0x84 });
    auto firstBlockIsComment = good;
    patch (firstBlockIsComment, 4, { 0x04 });
    auto wrongBlockLength = good;
    patch (wrongBlockLength, 7, { 33 });
    auto wrongMarker = good;
    patch (wrongMarker, 0, { 'f', 'L', 'a', 'K' });
    auto zeroMd5 = good;
    patch (zeroMd5, 26, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    auto badMd5 = good;
    // Flipping a bit of the byte that is there makes sure it differs, where a fixed value could
    // happen to match.
    patch (badMd5, 30, { static_cast<const juce::uint8*> (good.getData())[30] ^ 1 });
    auto trailingJunk = good;
    trailingJunk.append ("garbage after the last frame", 28);

    // The size limit is hit by the smallest step: 33554432 stereo frames of 4-byte floats are
    // exactly 256 MiB, and one frame more is over. The largest total, 2^36 - 1, fills its field
    // and would show an overflow in the size calculation. A total of 0 means unknown in FLAC,
    // which leaves nothing to check the length against.
    const std::pair<const char*, juce::MemoryBlock> refused[] = {
        { "STREAMINFO not first", firstBlockIsComment },
        { "STREAMINFO not first, flagged last", lastBlockIsComment },
        { "block length not 34", wrongBlockLength },
        { "marker", wrongMarker },
        { "all-zero MD5", zeroMd5 },
        { "MD5 differs", badMd5 },
        { "one sample fewer declared", withStreamInfoField (good, 0, 36, 29999) },
        { "one sample more declared", withStreamInfoField (good, 0, 36, 30001) },
        { "no samples declared", withStreamInfoField (good, 0, 36, 0) },
        { "total over 256 MiB of floats", withStreamInfoField (good, 0, 36, 33554433) },
        { "total of 2^36 - 1", withStreamInfoField (good, 0, 36, (1ull << 36) - 1) },
        { "rate 7999", withStreamInfoField (good, 44, 20, 7999) },
        { "rate 192001", withStreamInfoField (good, 44, 20, 192001) },
        { "rate disagrees with the frames", withStreamInfoField (good, 44, 20, 44100) },
        { "3 channels declared", withStreamInfoField (good, 41, 3, 2) },
        { "1 channel declared", withStreamInfoField (good, 41, 3, 0) },
        { "24 bits declared", withStreamInfoField (good, 36, 5, 23) },
        { "24-bit stream", referenceFlac (testSignal (2, 3000, 48000), 48000, 24) },
        { "3-channel stream", referenceFlac (testSignal (3, 3000, 48000), 48000, 16) },
        { "cut inside a frame", juce::MemoryBlock (good.getData(), size - 100) },
        { "cut after half the frames", juce::MemoryBlock (good.getData(), size / 2) },
        { "header only", juce::MemoryBlock (good.getData(), 42) },
        { "shorter than the header", juce::MemoryBlock (good.getData(), 41) },
        { "trailing bytes", trailingJunk },
        { "empty", juce::MemoryBlock() },
    };

    for (const auto& [what, flac] : refused)
    {
        auto out = sentinel();
        EXPECT_FALSE (decodeFlacResultToWav (flac, out)) << what;
        EXPECT_EQ (out, sentinel()) << what << ": a refusal leaves the output as it was";
    }

    juce::MemoryBlock wav;
    // Confirms that the helper set the flag before the stream is used as the accepted counterpart.
    // Its success shows that the refusal of the copy marked as a comment comes from the block
    // type, not from the removed metadata.
    ASSERT_EQ (static_cast<const juce::uint8*> (onlyStreamInfo.getData())[4], 0x80);
    EXPECT_TRUE (decodeFlacResultToWav (onlyStreamInfo, wav)) << "STREAMINFO flagged as the last block";
    EXPECT_EQ (wav, canonicalWav (audio, 48000));
}

// Outside input: any damage must end in a refusal or in exactly the right audio,
// never in a crash, a hang or wrong samples passed on.
TEST (FlacResult, DamagedStreamsAreRefusedOrDecodedExactly)
{
    if (! haveFlacTool())
        GTEST_SKIP() << "the flac command is not installed";

    const auto audio = testSignal (2, 6000, 44100);
    // Blocks of 1152 split the 6000 frames into six, five full and one of 240, so the damage lands
    // in different frames. Leaving out the seek table and padding keeps most of the stream audio.
    const auto good = referenceFlac (audio, 44100, 16, { "--blocksize=1152", "--no-seektable", "--no-padding" });
    const auto expected = canonicalWav (audio, 44100);
    // The fixed seed repeats the same series of damage, so the round number in a failure message
    // is enough to find the case again.
    juce::Random random (20240611);
    constexpr int rounds = 4000;
    int accepted = 0;

    for (int round = 0; round < rounds; ++round)
    {
        auto flac = good;
        auto* bytes = static_cast<juce::uint8*> (flac.getData());
        const auto size = (int) flac.getSize();
        // Damage near the header is the most telling, so a third of the rounds aim there.
        const auto at = [&] { return random.nextInt (round % 3 == 0 ? std::min (size, 64) : size); };

        // In turn: flip one bit, overwrite one to eight bytes, cut the stream short (possibly to
        // nothing), remove up to 64 bytes, or insert up to 16. An overwrite can write the value
        // already there, so a round may leave the stream unharmed.
        switch (random.nextInt (5))
        {
            case 0: bytes[at()] ^= (juce::uint8) (1 << random.nextInt (8)); break;
            case 1: for (int k = random.nextInt (8) + 1; --k >= 0;) bytes[at()] = (juce::uint8) random.nextInt (256); break;
            case 2: flac.setSize ((size_t) at()); break;
            case 3: { const auto from = at(); flac.removeSection ((size_t) from, (size_t) random.nextInt (64) + 1); break; }
            default: { juce::uint8 junk[16]; for (auto& b : junk) b = (juce::uint8) random.nextInt (256);
                       flac.insert (junk, (size_t) random.nextInt (16) + 1, (size_t) at()); break; }
        }

        juce::MemoryBlock wav;
        // Acceptance is no failure in itself, since a change can miss everything that affects the
        // samples. The output must then equal the undamaged audio exactly.
        if (decodeFlacResultToWav (flac, wav))
        {
            ++accepted;
            ASSERT_EQ (wav, expected) << "round " << round;
        }
    }

    // Fewer than 1000 of the 4000 rounds may be accepted.
    EXPECT_LT (accepted, rounds / 4) << "most damage must be caught";
}

TEST (FlacResult, FixedStreamsDecodeToTheirSamples)
{
    // These streams are embedded, so the decoder is checked against reference-made input even
    // where the flac command is missing.
    const std::pair<const char*, int> fixtures[] = { { fixedMonoResult, 1 }, { fixedStereoResult, 2 } };

    for (const auto& [text, channels] : fixtures)
    {
        SCOPED_TRACE (channels);
        const auto flac = fromBase64 (text);
        ASSERT_EQ (static_cast<const juce::uint8*> (flac.getData())[4], 0x80) << "STREAMINFO is the only block";

        juce::MemoryBlock wav;
        ASSERT_TRUE (decodeFlacResultToWav (flac, wav));
        EXPECT_EQ (wav, canonicalWav (fixedResultSignal (channels), 44100));
    }
}

// Results long enough that the signature is checked while the frames are still
// being decoded: the verdict must be the same as for a short one.
TEST (FlacResult, LongResultsAreCheckedAsWhole)
{
    // Four seconds and three frames, 176403 in all. The stream comes from the encoder under test,
    // so this test runs without the flac command.
    const auto audio = testSignal (2, 44100 * 4 + 3, 44100, 11);
    juce::MemoryBlock good;
    ASSERT_TRUE (encodeFlacUpload (wavBytes (audio, 44100, 16), good));

    juce::MemoryBlock wav;
    ASSERT_TRUE (decodeFlacResultToWav (good, wav));
    EXPECT_EQ (wav, canonicalWav (audio, 44100));

    auto badMd5 = good;
    // Byte 41 is the last one of the MD5, so a comparison that stopped early would let this stream
    // through.
    patch (badMd5, 41, { static_cast<const juce::uint8*> (good.getData())[41] ^ 0x80 });
    auto damagedMidway = good;
    patch (damagedMidway, good.getSize() / 2, { static_cast<const juce::uint8*> (good.getData())[good.getSize() / 2] ^ 0x10 });

    // Here the faults sit at the end of the signature, in the middle of the audio, near the end of
    // the stream and in the declared length, so a decoder that hands out its result before all
    // checks are in would be caught.
    const std::pair<const char*, juce::MemoryBlock> refused[] = {
        { "MD5 differs", badMd5 },
        { "a frame damaged halfway", damagedMidway },
        { "cut after most of the frames", juce::MemoryBlock (good.getData(), good.getSize() * 9 / 10) },
        { "one sample more declared", withStreamInfoField (good, 0, 36, (juce::uint64) audio.getNumSamples() + 1) },
    };

    for (const auto& [what, flac] : refused)
    {
        auto out = sentinel();
        EXPECT_FALSE (decodeFlacResultToWav (flac, out)) << what;
        EXPECT_EQ (out, sentinel()) << what << ": a refusal leaves the output as it was";
    }
}

TEST (ResultLevel, RmsOfChannelsOrOfTheMidSignal)
{
    juce::AudioBuffer<float> stereo (2, 4);
    const float left[] = { 0.5f, -0.5f, 0.5f, -0.5f }, right[] = { 0.5f, -0.5f, NAN, INFINITY };
    stereo.copyFrom (0, 0, left, 4);
    stereo.copyFrom (1, 0, right, 4);

    // Six of the eight samples have the square 0.25 and the NaN and the infinity add 0, but they
    // still count in the divisor, which gives the root of 1.5 / 8.
    EXPECT_NEAR (measureRms (stereo, 4, 2, false), std::sqrt (0.25 * 6 / 8), 1e-12) << "non-finite samples count as 0";
    EXPECT_NEAR (measureRms (stereo, 2, 2, false), 0.5, 1e-12);
    EXPECT_NEAR (measureRms (stereo, 2, 1, false), 0.5, 1e-12) << "first channel only";
    // The mid signal is (left + right) / sqrt 2, so two equal channels at 0.5 give 1 / sqrt 2,
    // about 0.707, and not 0.5.
    EXPECT_NEAR (measureRms (stereo, 2, 1, true), 1.0 / std::sqrt (2.0), 1e-12) << "mid of equal channels";
    EXPECT_NEAR (measureRms (stereo, 2, 2, true), 0.5, 1e-12) << "mid only when one channel is asked for";
    // 100 samples are cut to the 4 there are, and 9 channels to 2.
    EXPECT_NEAR (measureRms (stereo, 100, 9, false), measureRms (stereo, 4, 2, false), 1e-12) << "counts are clamped";
    EXPECT_NEAR (measureRms (stereo, 2, 0, false), 0.5, 1e-12) << "at least one channel";
    EXPECT_EQ (measureRms (stereo, 0, 2, false), 0.0);
    EXPECT_EQ (measureRms (stereo, -3, 2, false), 0.0);
    EXPECT_EQ (measureRms (juce::AudioBuffer<float>(), 4, 2, false), 0.0);
}

TEST (ResultLevel, MatchesTheReferenceWithinAPeakOf095)
{
    const auto constant = [] (int channels, int length, float value)
    {
        juce::AudioBuffer<float> b (channels, length);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), value, length);
        return b;
    };

    {
        auto result = constant (2, 100, 0.4f);
        // The return value is the gain applied: 0.2 / 0.4 = 0.5.
        EXPECT_NEAR (matchResultLevel (result, constant (2, 100, 0.2f), 100, 2, false), 0.5, 1e-9);
        EXPECT_NEAR (result.getSample (1, 99), 0.2f, 1e-6);
    }
    {
        // A quiet result with one loud sample may not be lifted past 0.95.
        auto result = constant (1, 100, 0.01f);
        result.setSample (0, 50, 0.5f);
        // The levels alone would ask for a gain of about 9.8, as the result's RMS is near 0.051
        // against 0.5. The peak limit cuts that to 1.9.
        const auto gain = matchResultLevel (result, constant (1, 100, 0.5f), 100, 1, false);
        EXPECT_NEAR (gain, 0.95 / 0.5, 1e-9);
        EXPECT_NEAR (result.getMagnitude (0, 100), 0.95f, 1e-6);
    }
    {
        auto result = constant (2, 10, 0.3f);
        result.setSample (0, 3, NAN);
        result.setSample (1, 4, -INFINITY);
        matchResultLevel (result, constant (2, 10, 0.3f), 10, 2, false);
        EXPECT_EQ (result.getSample (0, 3), 0.0f);
        EXPECT_EQ (result.getSample (1, 4), 0.0f);
        EXPECT_TRUE (std::isfinite (result.getRMSLevel (0, 0, 10)));
    }
    {
        auto result = constant (2, 10, 0.3f);
        EXPECT_EQ (matchResultLevel (result, constant (2, 10, 0.0f), 10, 2, false), 0.0);
        EXPECT_EQ (result.getMagnitude (0, 10), 0.0f) << "a silent reference silences the result";
    }
    {
        auto result = constant (2, 10, 0.3f);
        // A gain of 1 reports that nothing was changed, while a silent reference reports 0. Both
        // ways of having nothing to compare are tried, an empty reference and a sample count of 0.
        EXPECT_EQ (matchResultLevel (result, juce::AudioBuffer<float> (2, 0), 10, 2, false), 1.0);
        EXPECT_EQ (matchResultLevel (result, constant (2, 10, 0.1f), 0, 2, false), 1.0);
        EXPECT_EQ (result.getSample (0, 0), 0.3f) << "nothing to compare leaves it alone";
    }
    {
        // Only the common length is compared; the tail is scaled with the rest.
        auto result = constant (1, 20, 0.2f);
        for (int i = 10; i < 20; ++i)
            result.setSample (0, i, 0.8f);
        // The first ten samples give 0.1 / 0.2 = 0.5, and the tail goes from 0.8 to 0.4. If the
        // tail were measured too, the gain would come out near 0.17.
        EXPECT_NEAR (matchResultLevel (result, constant (1, 10, 0.1f), 50, 1, false), 0.5, 1e-9);
        EXPECT_NEAR (result.getSample (0, 19), 0.4f, 1e-6);
    }
}

TEST (ResultConform, ResamplesFitsAndLimitsChannels)
{
    const auto reference = testSignal (2, 48000, 48000, 7);
    const auto level = measureRms (reference, 48000, 2, false);

    const auto resampled = conformResultToClip (testSignal (2, 44100, 44100, 3), 44100, 48000, reference, 48000, 2, false);
    ASSERT_EQ (resampled.getNumChannels(), 2);
    ASSERT_EQ (resampled.getNumSamples(), 48000);
    // The level is fitted after resampling, so the finished buffer must meet the reference to
    // within a thousandth.
    EXPECT_NEAR (measureRms (resampled, 48000, 2, false), level, level * 1e-3);

    const auto six = conformResultToClip (testSignal (6, 1000, 48000), 48000, 48000, reference, 1000, 2, false);
    EXPECT_EQ (six.getNumChannels(), 2);
    EXPECT_EQ (six.getNumSamples(), 1000);

    // A tenth of a second: 2205 frames at 22050 Hz become 9600 at 96000 Hz. The mono result stays
    // mono although its level comes from the mid of a stereo reference.
    const auto mono = conformResultToClip (testSignal (1, 2205, 22050), 22050, 96000, reference, 9600, 1, true);
    EXPECT_EQ (mono.getNumChannels(), 1);
    EXPECT_EQ (mono.getNumSamples(), 9600);

    juce::AudioBuffer<float> cleared (2, 500);
    cleared.clear();
    // A silent result offers no level to scale by and must come out silent, not filled with NaN
    // from a division by zero.
    const auto silent = conformResultToClip (cleared, 48000, 48000, reference, 500, 2, false);
    EXPECT_EQ (silent.getNumSamples(), 500);
    EXPECT_EQ (silent.getMagnitude (0, 500), 0.0f);

    const auto tiny = testSignal (1, 10, 48000);
    // A refusal is an empty buffer with no channels and no samples. The size case turns 10 frames
    // into 67108870 floats, 24 bytes over 256 MiB, so the limit has to be applied to the resampled
    // length and not to the input.
    const std::pair<const char*, juce::AudioBuffer<float>> refused[] = {
        { "no channels", conformResultToClip (juce::AudioBuffer<float> (0, 10), 48000, 48000, reference, 10, 2, false) },
        { "no samples", conformResultToClip (juce::AudioBuffer<float> (2, 0), 48000, 48000, reference, 10, 2, false) },
        { "rate 0", conformResultToClip (tiny, 0, 48000, reference, 10, 2, false) },
        { "NaN rate", conformResultToClip (tiny, 48000, NAN, reference, 10, 2, false) },
        { "infinite rate", conformResultToClip (tiny, 48000, INFINITY, reference, 10, 2, false) },
        { "over 256 MiB", conformResultToClip (tiny, 1, 6710887, reference, 10, 2, false) },
    };

    for (const auto& [what, buffer] : refused)
    {
        EXPECT_EQ (buffer.getNumChannels(), 0) << what;
        EXPECT_EQ (buffer.getNumSamples(), 0) << what;
    }
}

// The fit runs its channels and its level measurement side by side; what it makes
// must be what the plain fit makes, to the last bit.
TEST (ResultConform, MatchesThePlainFitBitForBit)
{
    auto spoiled = testSignal (2, 150000, 48000, 5);
    // The step 9973 is odd and leaves remainder 1 when divided by 3, so the spoiled samples
    // alternate between the channels and run through NaN, infinity and minus infinity: 0 is NaN on
    // the left, 9973 infinity on the right, 19946 minus infinity on the left.
    for (int i = 0; i < 150000; i += 9973)
        spoiled.setSample (i % 2, i, i % 3 == 0 ? NAN : (i % 3 == 1 ? INFINITY : -INFINITY));

    const auto stereo44 = testSignal (2, 100000, 44100, 3);
    const auto stereo48 = testSignal (2, 110000, 48000, 4);
    juce::AudioBuffer<float> silence (2, 120000);
    silence.clear();

    struct Case
    {
        const char* what;
        juce::AudioBuffer<float> result;
        double resultRate, clipRate;
        // Held by reference, so the buffer must outlive the table; the cases name the local
        // buffers above. The result is a copy and may be built in place.
        const juce::AudioBuffer<float>& reference;
        int sampleCount, channelCount;
        bool mixToMid;
    };
    // The counts put the end of the compared stretch in different places. In the first case the
    // fitted length of 108844 is the shortest, in the second the count of 100000 stops short of
    // 101063 fitted frames, and in the fourth 60000 frames are scaled without being measured.
    const Case cases[] = {
        { "44.1 to 48 kHz stereo", stereo44, 44100, 48000, stereo48, 110000, 2, false },
        { "48 to 44.1 kHz, level of the mid signal", stereo48, 48000, 44100, stereo48, 100000, 1, true },
        { "mono 22.05 to 96 kHz", testSignal (1, 40000, 22050, 6), 22050, 96000, stereo48, 110000, 1, false },
        { "equal rates, non-finite samples, a short reference", spoiled, 48000, 48000, stereo44, 90000, 2, false },
        { "three channels, nothing to compare", testSignal (3, 70000, 44100, 8), 44100, 48000, stereo48, 0, 2, false },
        { "non-finite samples, nothing to compare", spoiled, 48000, 48000, stereo48, 0, 2, false },
        { "a silent reference", stereo44, 44100, 48000, silence, 110000, 2, false },
    };

    for (const auto& c : cases)
    {
        const auto fitted = conformResultToClip (c.result, c.resultRate, c.clipRate, c.reference, c.sampleCount,
                                                 c.channelCount, c.mixToMid);
        EXPECT_TRUE (sameBits (fitted, plainFit (c.result, c.resultRate, c.clipRate, c.reference, c.sampleCount,
                                                 c.channelCount, c.mixToMid))) << c.what;
    }
}
