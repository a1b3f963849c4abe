/*
 * Checks sample rate conversion against results that can be computed independently: exact output
 * lengths, exact copies, and sine waves generated directly at the target rate. Whole buffers go
 * through resampleAudioBuffer, whose output length must agree with resampledLength. Single
 * channels go through a ChannelResampler, which is reused across calls and must start each one
 * afresh. Its optional callback reports how much output is finished while the conversion is still
 * running.
 */
#include "platform/Resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using qorm::resampleAudioBuffer;

namespace
{
// Each channel is shifted in phase by its index in radians, so channel 1 differs from channel 0
// and swapped or duplicated channels cannot pass a comparison.
juce::AudioBuffer<float> sine (int channels, int length, double rate, double frequency, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate + c));

    return buffer;
}
} // namespace

TEST (Resampler, OutputLengthIsTheCeilingOfTheScaledLength)
{
    struct Case { int length; double from, to; int expected; };
    // The expected value is length * to / from, rounded up. 3 samples from 8000 to 192000 give
    // exactly 72, while 5 samples from 384000 to 8000 give 0.104 and still yield one sample.
    const Case cases[] = {
        { 44100, 44100, 48000, 48000 },
        { 48000, 48000, 44100, 44100 },
        { 1, 44100, 48000, 2 },          // 1.088... rounds up
        { 1, 48000, 8000, 1 },
        { 7, 48000, 44100, 7 },          // 6.43 rounds up
        { 1000, 96000, 44100, 460 },     // 459.375
        { 44100 * 180, 44100, 48000, 48000 * 180 },
        { 12345, 22050, 192000, 107494 }, // 107493.87...
        { 3, 8000, 192000, 72 },
        { 5, 384000, 8000, 1 },          // the longest filter latency
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.length) + " samples " + juce::String (c.from) + " -> " + juce::String (c.to));
        EXPECT_EQ (qorm::resampledLength (c.length, c.from, c.to), c.expected);

        const auto out = resampleAudioBuffer (sine (2, c.length, c.from, 440.0), c.from, c.to);
        EXPECT_EQ (out.getNumChannels(), 2);
        EXPECT_EQ (out.getNumSamples(), c.expected);
    }
}

TEST (Resampler, RefusesEmptyInputAndUnusableRates)
{
    const auto source = sine (1, 100, 44100, 440.0);
    const double bad[] = { 0.0, -44100.0, std::nan (""), INFINITY };

    for (auto rate : bad)
    {
        EXPECT_EQ (resampleAudioBuffer (source, rate, 48000).getNumSamples(), 0);
        EXPECT_EQ (resampleAudioBuffer (source, 48000, rate).getNumSamples(), 0);
        EXPECT_EQ (qorm::resampledLength (100, rate, 48000), -1);
    }

    EXPECT_EQ (resampleAudioBuffer (juce::AudioBuffer<float> (2, 0), 44100, 48000).getNumChannels(), 0);
    // 2147483647 * 48000 / 44100 is about 2.34e9, which no int can hold, so the length is refused
    // instead of wrapping round.
    EXPECT_EQ (qorm::resampledLength (std::numeric_limits<int>::max(), 44100, 48000), -1);
}

TEST (Resampler, EqualRatesGiveAnExactCopy)
{
    const auto source = sine (3, 999, 48000, 1234.5);
    const auto copy = resampleAudioBuffer (source, 48000, 48000);

    ASSERT_EQ (copy.getNumChannels(), 3);
    ASSERT_EQ (copy.getNumSamples(), 999);

    // Compared for equality, not closeness: at equal rates even the rounding of a filter pass
    // would fail here.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 999; ++i)
            ASSERT_EQ (copy.getSample (c, i), source.getSample (c, i));
}

// A tone must come out at the same frequency, level and phase: any error in the
// rate ratio, the filter delay or the gain shows up against the ideal signal.
TEST (Resampler, KeepsASineInTuneAndInTime)
{
    struct Case { double from, to, frequency; };
    const Case cases[] = { { 44100, 48000, 1000.0 }, { 48000, 44100, 3000.0 }, { 96000, 44100, 15000.0 }, { 22050, 96000, 5000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to));
        const int length = (int) c.from; // one second
        const auto out = resampleAudioBuffer (sine (2, length, c.from, c.frequency), c.from, c.to);
        ASSERT_EQ (out.getNumSamples(), (int) c.to);

        // The reference is computed at the output rate with the same phase, so a delay shows as a
        // level difference. At 1000 Hz and 48000 Hz, one sample of delay already differs by up to
        // about 0.065, far above the limit of 1.0e-4.
        const auto ideal = sine (2, out.getNumSamples(), c.to, c.frequency);
        double worst = 0.0;

        // The ends carry the filter's edge ringing; the body must match closely.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = (int) (c.to * 0.1); i < (int) (c.to * 0.9); ++i)
                worst = std::max (worst, (double) std::abs (out.getSample (ch, i) - ideal.getSample (ch, i)));

        EXPECT_LT (worst, 1.0e-4);
    }
}

TEST (Resampler, ChannelResamplerServesOneChannelAfterAnother)
{
    qorm::ChannelResampler resampler (44100, 48000, 256);
    // 4410 samples at 44100 Hz last 0.1 s, which is 4800 samples at 48000 Hz, so the two vectors
    // are filled exactly.
    const auto source = sine (1, 4410, 44100, 700.0);
    std::vector<float> first (4800), second (4800);

    ASSERT_TRUE (resampler.process (source.getReadPointer (0), 4410, first.data(), 4800));
    ASSERT_TRUE (resampler.process (source.getReadPointer (0), 4410, second.data(), 4800));
    EXPECT_EQ (first, second) << "no state may leak from one call into the next";

    // Asking for more output than the signal fills drains the filter, then silence.
    std::vector<float> longer (9600, 1.0f);
    ASSERT_TRUE (resampler.process (source.getReadPointer (0), 4410, longer.data(), 9600));
    // The vector was filled with 1.0 beforehand, so a zero at its very end proves that the tail
    // was written and not just left alone.
    EXPECT_EQ (longer[9599], 0.0f);
    EXPECT_NEAR (longer[2000], first[2000], 1.0e-6);
}

TEST (Resampler, ReportsHowFarTheOutputIsFinal)
{
    const auto source = sine (1, 30000, 44100, 440.0);
    // 30000 * 48000 / 44100 is 32653.06, rounded up to 32654.
    std::vector<float> plain (32654), followed (32654);
    qorm::ChannelResampler resampler (44100, 48000, 4096);
    ASSERT_TRUE (resampler.process (source.getReadPointer (0), 30000, plain.data(), (int) plain.size()));

    std::vector<int> reports;
    std::vector<float> seen (followed.size(), 0.0f);
    ASSERT_TRUE (resampler.process (source.getReadPointer (0), 30000, followed.data(), (int) followed.size(),
                                    [&] (int written)
                                    {
                                        // The reported number counts from the start of the output,
                                        // so the new part runs from the previous report to this
                                        // one. It is copied at once; if a later block changed a
                                        // sample already reported, seen would keep the old value
                                        // and differ from plain.
                                        const auto from = reports.empty() ? 0 : reports.back();
                                        std::copy (followed.begin() + from, followed.begin() + written, seen.begin() + from);
                                        reports.push_back (written);
                                    }));

    EXPECT_EQ (followed, plain) << "being followed changes nothing";
    ASSERT_GT (reports.size(), 2u) << "a report for every block";
    EXPECT_TRUE (std::is_sorted (reports.begin(), reports.end()));
    // The last report must cover the whole output, or a follower would never receive the tail.
    EXPECT_EQ (reports.back(), (int) followed.size());
    EXPECT_EQ (seen, plain) << "what was reported was already final";
}
