// One stereo file with loud peaks, brought in through every caller that decodes audio
// files: each gets the channels, the level and the length its use needs; and the same
// file with a broken sample, which a mix to one channel silences and a kept pair refuses.
#include "catalog/CloneReferenceUpload.h"
#include "core/AudioFormats.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "processor/ClipFileDecoding.h"
#include "tests/workspace/ReferenceTransferSession.h"
#include "workspace/ReferencePreparation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qorm
{
namespace
{
using namespace test;

constexpr double fileRate = 44100.0;
constexpr double seconds = 8.0;
constexpr double deviceRate = 48000.0;
// The left channel clips, the right one does not; their mean peaks at 0.98.
constexpr float leftPeak = 1.2f, rightPeak = 0.76f;

// A sample index inside the file: 8 s at 44100 Hz are 352800 samples, and 100000 lies about 2.3 s
// in.
constexpr int brokenAt = 100000;

// Both channels carry the same tone at different gains, so their peaks coincide and the mix to one
// channel peaks at (1.2 + 0.76) / 2 = 0.98.
juce::AudioBuffer<float> loudDuet (bool broken)
{
    auto audio = toneAudio (1, seconds, fileRate, 1.0f);
    // The true keeps the first channel's samples while the second is added; the copy below needs
    // them.
    audio.setSize (2, audio.getNumSamples(), true);
    audio.copyFrom (1, 0, audio, 0, 0, audio.getNumSamples());
    audio.applyGain (0, 0, audio.getNumSamples(), leftPeak);
    audio.applyGain (1, 0, audio.getNumSamples(), rightPeak);
    // Set after the gains and in the left channel alone, so the right one stays finite.
    if (broken)
        audio.setSample (0, brokenAt, std::numeric_limits<float>::quiet_NaN());
    return audio;
}

// The common result of the rows; an empty error means that the file was taken.
struct Decoded
{
    juce::AudioBuffer<float> audio;
    juce::String error;
};

// Empty bytes are a refusal and pass the caller's error on without parsing. Otherwise the rate in
// the WAV header is checked here, since Decoded has no field for it.
Decoded fromWav (const juce::MemoryBlock& bytes, const juce::String& error, double expectedRate)
{
    if (bytes.isEmpty())
        return { {}, error };
    double rate = 0.0;
    int bits = 0;
    auto audio = wavAudio (bytes, rate, bits);
    EXPECT_EQ (rate, expectedRate);
    return { std::move (audio), error };
}

TEST (WiredJobs, AStereoFileWithLoudPeaksComesInAsEachCallerNeedsIt)
{
    TempHome home;
    const auto file = home.folder().getChildFile ("Duet.wav");
    juce::MemoryBlock bytes;
    // Renews the bytes and the file together, because some rows read the one and some the other.
    // At 32 bits the peak of 1.2 and the NaN can be stored.
    const auto writeDuet = [&] (bool broken)
    {
        bytes = wavBytes (loudDuet (broken), fileRate, 32);
        return file.replaceWithData (bytes.getData(), bytes.getSize());
    };

    const auto clipFile = [&file] (bool limitPeaks)
    {
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);
        Decoded out;
        double duration = 0.0;
        // The decoder reports just success or failure, so a text is put in for the rows' common
        // error check.
        if (! decodeClipFile (formats, file.getFullPathName(), deviceRate, limitPeaks, out.audio, duration))
            out.error = "not decoded";
        return out;
    };

    // The decode functions capture by reference and run when called, so the same rows serve the
    // intact file and later the broken one.
    struct Row
    {
        const char* caller;
        std::function<Decoded()> decode;
        int channels;
        float peak;   // of the loudest channel
        int length;
        bool takesBrokenSample;
    };
    const auto mean = 0.5f * (leftPeak + rightPeak);
    // At the device rate the 8 s become 8 * 48000 = 384000 samples.
    const auto atDevice = (int) (seconds * deviceRate), atReference = (int) (seconds * preparedReferenceRate);
    const Row rows[] = {
        { "getQORM's file import, mixed to one channel as it is",
          [&] { auto clip = AudioPluginAudioProcessor::decodeImportedClip ({ file, {}, deviceRate, 90.0, false });
                return Decoded { std::move (clip.audio), clip.error }; },
          1, mean, atDevice, true },
        { "the Clone reference upload, mixed to one channel as it is",
          [&] { const auto checked = checkReferenceRecording (bytes, "Duet.wav");
                return fromWav (checked.wav, checked.error, 44100.0); },
          1, mean, atReference, true },
        { "the reference opener, mixed to one channel as it is",
          [&] { const auto prepared = prepareReferenceAudio (bytes, "Duet.wav", false, {}, [] { return true; });
                return fromWav (prepared.bytes, prepared.error, preparedReferenceRate); },
          1, mean, atReference, true },
        { "a clip's saved unprocessed audio, kept as recorded", [&] { return clipFile (false); }, 2, leftPeak, atDevice, false },
        { "a clip's saved processed audio, its peaks tamed", [&] { return clipFile (true); }, 2, 0.95f, atDevice, false },
    };

    ASSERT_TRUE (writeDuet (false));
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.caller);
        const auto out = row.decode();
        ASSERT_TRUE (out.error.isEmpty()) << out.error;
        EXPECT_EQ (out.audio.getNumChannels(), row.channels);
        EXPECT_EQ (out.audio.getNumSamples(), row.length);
        float peak = 0.0f;
        for (int c = 0; c < out.audio.getNumChannels(); ++c)
            peak = std::max (peak, out.audio.getMagnitude (c, 0, out.audio.getNumSamples()));
        // The tolerance leaves room for resampling, yet 0.005 still tells the mix's 0.98 from a
        // level limited to 0.95 or scaled to 1.
        EXPECT_NEAR (peak, row.peak, 0.005f);
    }

    ASSERT_TRUE (writeDuet (true));
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.caller) + ", a broken sample");
        const auto out = row.decode();
        // Rows that mix to one channel must succeed and the two-channel rows must report an error;
        // the refused ones have no audio to look at and stop here.
        EXPECT_EQ (out.error.isEmpty(), row.takesBrokenSample) << out.error;
        if (out.error.isNotEmpty())
            continue;
        ASSERT_EQ (out.audio.getNumChannels(), 1);
        // Gathered into one flag so that a bad stretch gives one failure, not one per sample.
        bool finite = true;
        for (int i = 0; i < out.audio.getNumSamples(); ++i)
            finite = finite && std::isfinite (out.audio.getSample (0, i));
        EXPECT_TRUE (finite);
        // The full length shows that the broken sample was silenced in place, not cut out.
        EXPECT_EQ (out.audio.getNumSamples(), row.length);
    }
}
} // namespace
} // namespace qorm
