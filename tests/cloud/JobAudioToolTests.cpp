/*
 * Generates test audio, runs the separately built jobaudio program on temporary files and compares
 * its output byte for byte with what the in-process functions make. The conform command takes a
 * WAV and a clip rate, the decode command a FLAC upload. Both sides start from the same encoded
 * bytes, so a mismatch points at the tool's own way of reading, converting or writing.
 */
#include "cloud/JobAudioBodies.h"
#include "core/AudioWriters.h"
#include "core/Wav16.h"
#include "tests/support/BuiltProgram.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace qorm;
using namespace qorm::test;

namespace
{
juce::File tool() { return builtProgram ("jobaudio"); }

juce::AudioBuffer<float> noisyTone (int channels, int length, double rate)
{
    // The fixed seed gives the same noise on each run. The sine peaks at 0.6 and the noise at 0.1,
    // so samples stay within 0.7 and do not clip in 16 bits. Dividing by the rate holds the first
    // channel near 70 Hz whatever the rate; the second has twice that.
    juce::AudioBuffer<float> audio (channels, length);
    juce::Random random (3);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, (float) (0.6 * std::sin (0.01 * i * (c + 1) * 44100.0 / rate)) + 0.2f * (random.nextFloat() - 0.5f));
    return audio;
}

// The file as the writer makes it from the whole buffer at once.
juce::MemoryBlock writerWav16 (const juce::AudioBuffer<float>& audio, double rate)
{
    juce::MemoryBlock bytes;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
    auto writer = makeAudioWriter (format, stream, rate, audio.getNumChannels(), 16);
    EXPECT_TRUE (writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    // Destroying the writer completes the WAV header and flushes the stream into bytes, so it must
    // happen before the return.
    writer.reset();
    return bytes;
}

juce::AudioBuffer<float> readWav (const juce::MemoryBlock& wav)
{
    juce::WavAudioFormat format;
    // The stream refers to the block without copying it, so wav must outlive the reader.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (wav, false), true));
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}
} // namespace

// The tool reads and writes its files its own way, for speed; what it writes must
// be what the conversions and the writer make in one piece.
TEST (JobAudioTool, WritesWhatTheConversionsMake)
{
    if (! tool().existsAsFile())
        GTEST_SKIP() << "the jobaudio program is not built";

    const juce::TemporaryFile in (".wav"), out (".wav"), flac (".flac");

    struct Case { int channels, length; double rate, clipRate; };
    // The rate goes up, goes down and stays equal. The out file is reused, so bytes left over from
    // the 100001-sample case would make the 7-sample case fail.
    for (const auto& c : { Case { 2, 100001, 44100, 48000 }, Case { 1, 7, 48000, 44100 }, Case { 2, 50000, 48000, 48000 } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch, " + juce::String (c.length) + " samples");
        const auto wav = encodeWav16 (noisyTone (c.channels, c.length, c.rate), c.rate);
        ASSERT_TRUE (in.getFile().replaceWithData (wav.getData(), wav.getSize()));

        const auto run = runProgram (tool(), { "conform", in.getFile().getFullPathName(), juce::String (c.clipRate),
                                               out.getFile().getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // The expected audio starts from the decoded WAV, not from noisyTone's floats, because the
        // tool too sees only the 16-bit samples.
        const auto audio = readWav (wav);
        const auto fitted = conformResultToClip (audio, c.rate, c.clipRate, audio, audio.getNumSamples(), c.channels, false);
        // loadFileAsData appends to its block, so each case needs an empty one.
        juce::MemoryBlock written;
        out.getFile().loadFileAsData (written);
        EXPECT_EQ (written, writerWav16 (fitted, c.clipRate));
    }

    juce::MemoryBlock upload, expected, written;
    ASSERT_TRUE (encodeFlacUpload (encodeWav16 (noisyTone (2, 30001, 44100), 44100), upload));
    ASSERT_TRUE (flac.getFile().replaceWithData (upload.getData(), upload.getSize()));
    const auto run = runProgram (tool(), { "decode", flac.getFile().getFullPathName(), out.getFile().getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_TRUE (decodeFlacResultToWav (upload, expected));
    out.getFile().loadFileAsData (written);
    EXPECT_EQ (written, expected);
}
