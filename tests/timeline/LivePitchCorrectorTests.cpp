/*
 * Sends generated tones, noise, silence and broken samples through LivePitchCorrector and checks
 * the audio, the voiced flag, the latency and the grain count. Processing is in place and carries
 * state from block to block, so the tests make a new corrector or reset it before expecting a
 * fresh start. The corrected helper covers runs with one setting throughout; tests that switch
 * settings or watch single samples have loops of their own.
 */
#include "tests/timeline/ToneFixtures.h"
#include "timeline/LivePitchCorrector.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;
using namespace qorm::test;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Runs the whole buffer through in blocks, the settings fresh for each block.
juce::AudioBuffer<float> corrected (LivePitchCorrector& corrector, juce::AudioBuffer<float> audio,
                                    const LivePitchSettings& settings, int block = 256)
{
    // The buffer came in by value, so the caller's input stays intact for comparison. Only channel
    // 0 is processed, and the last block may be short: 24000 samples in blocks of 256 end with one
    // of 192.
    for (int at = 0; at < audio.getNumSamples(); at += block)
    {
        // process clamps the settings it is given in place, so the const originals cannot be
        // passed directly.
        auto copy = settings;
        corrector.process (audio.getWritePointer (0) + at, std::min (block, audio.getNumSamples() - at), copy);
    }
    return audio;
}

// The finite test has to come first: clamping would turn infinity into 8 and let NaN through,
// while the corrector is expected to give 0 for both.
float clampedInput (float x) { return std::isfinite (x) ? std::clamp (x, -8.0f, 8.0f) : 0.0f; }
} // namespace

TEST (LivePitchCorrector, WithAmountZeroIsTheCleanedInputFromTheFirstBlock)
{
    auto input = sawTone (hzOf (57.4), 0.5, 48000.0, 0.0, 0.5f);
    const float extremes[] = { 20.0f, -20.0f, notANumber, std::numeric_limits<float>::infinity(), 7.9f };
    // Placed 777 samples apart, so each falls in a different block of 128. The value 7.9 lies just
    // inside the limit and must come through unchanged.
    for (int i = 0; i < 5; ++i)
        input.setSample (0, 1000 + i * 777, extremes[i]);

    auto corrector = LivePitchCorrector::create (48000.0);
    const auto output = corrected (*corrector, input, { 0.0f, 9, 1 }, 128);
    // Exact equality also shows that there is no delay at amount zero, and the voiced flag stays
    // off although the input is a clear tone.
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (0, i), clampedInput (input.getSample (0, i))) << i;
    EXPECT_FALSE (corrector->isVoiced());
}

TEST (LivePitchCorrector, CrossfadesIntoTheDelayedSignalAndBackOver5ms)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        // Noise is never voiced, so the corrected signal is the input delayed.
        const auto input = noise (0.5, rate, 1, 0.5f, 21);
        auto corrector = LivePitchCorrector::create (rate);
        // Both lengths round up: at 44100 Hz the delay is 441 samples and the fade 220.5, so 221;
        // at 48000 Hz they are 480 and 240.
        const auto delay = (int) std::ceil (0.01 * rate);
        const auto fade = (int) std::ceil (0.005 * rate);
        ASSERT_EQ (corrector->latencySamples(), delay);

        // Both are multiples of the 64-sample block, so the amount changes exactly at these
        // samples and the fades can be located from them.
        const auto switchOn = 4096, switchOff = 12288;
        auto output = input;
        for (int at = 0; at < input.getNumSamples(); at += 64)
        {
            LivePitchSettings s { at >= switchOn && at < switchOff ? 0.5f : 0.0f, 0, 0 };
            corrector->process (output.getWritePointer (0) + at, std::min (64, input.getNumSamples() - at), s);
            EXPECT_FALSE (corrector->isVoiced());
        }

        const auto in = [&] (int i) { return input.getSample (0, i); };
        const auto out = [&] (int i) { return output.getSample (0, i); };
        for (int i = 0; i < switchOn; ++i)
            ASSERT_EQ (out (i), in (i));
        // Halfway through the fade, half of each.
        const auto middle = switchOn + fade / 2;
        // The delayed share k samples into the fade is (k + 1) / (0.005 * rate). At 48000 Hz the
        // middle is k = 120, giving 121 / 240, or about 0.504.
        EXPECT_NEAR (out (middle), in (middle) + (in (middle - delay) - in (middle)) * (fade / 2 + 1) / (0.005 * rate), 1e-4);
        for (int i = switchOn + fade + 1; i < switchOff; ++i)
            ASSERT_EQ (out (i), in (i - delay)) << rate << " " << i;
        // Switching off drops the delay again, so after the second fade the output lines up with
        // the input sample for sample.
        for (int i = switchOff + fade + 1; i < input.getNumSamples(); ++i)
            ASSERT_EQ (out (i), in (i)) << rate << " " << i;
    }
}

namespace
{
struct LiveToneCase
{
    const char* name;
    double midi;
    int key, scaleMode;
    float amount;
    double expectedMidi;
};

void PrintTo (const LiveToneCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class LivePitchTone : public ::testing::TestWithParam<LiveToneCase>
{
};

TEST_P (LivePitchTone, SettlesOnTheNoteOfItsKey)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    auto corrector = LivePitchCorrector::create (rate);
    const auto output = corrected (*corrector, sawTone (hzOf (c.midi), 2.0, rate), { c.amount, c.key, c.scaleMode });
    EXPECT_TRUE (corrector->isVoiced());
    // Measuring starts at 0.8 seconds to leave out the time the corrector needs to lock on and
    // settle. The tolerance is a tenth of a semitone.
    EXPECT_NEAR (midiOf (measuredPitchHz (output, rate, 0.8, 1.9)), c.expectedMidi, 0.1);
}

// The last case shows scale and strength together: 63.6 is nearest to 64, but the scale leads to
// 63, and half of the 0.6 semitone shift gives 63.3. The case names become test names, so they
// hold letters and digits only.
INSTANTIATE_TEST_SUITE_P (, LivePitchTone,
                          ::testing::Values (LiveToneCase { "InTuneA", 57.0, 9, 1, 1.0f, 57.0 },
                                             LiveToneCase { "HalfASemitoneSharpOfA", 57.5, 9, 1, 1.0f, 57.0 },
                                             LiveToneCase { "ChromaticFlat", 61.7, 0, 0, 1.0f, 62.0 },
                                             LiveToneCase { "MinorHalfStrength", 63.6, 0, 2, 0.5f, 63.3 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (LivePitchCorrector, DetectsNothingBefore512DownsampledValues)
{
    constexpr double rate = 48000.0;
    const auto tone = sawTone (220.0, 0.2, rate);
    auto corrector = LivePitchCorrector::create (rate);
    for (int pass = 0; pass < 2; ++pass)
    {
        int firstVoiced = -1;
        // One sample per call, so the index at which the flag turns on is exact and not rounded to
        // a block.
        for (int i = 0; i < tone.getNumSamples() && firstVoiced < 0; ++i)
        {
            auto x = tone.getSample (0, i);
            LivePitchSettings s { 1.0f, 9, 1 };
            corrector->process (&x, 1, s);
            if (corrector->isVoiced())
                firstVoiced = i;
        }
        // Detection runs every 80 values: the first with a full window is at 560
        // values, six input samples each.
        EXPECT_EQ (firstVoiced, 560 * 6 - 1) << "pass " << pass;
        // The second pass must turn voiced at the same sample, which fails if reset leaves old
        // values in the detection window.
        corrector->reset();
    }
}

TEST (LivePitchCorrector, SilenceIsNeverVoicedAndMakesNoGrains)
{
    auto corrector = LivePitchCorrector::create (48000.0);
    juce::AudioBuffer<float> silence (1, 512);
    for (int block = 0; block < 400; ++block)
    {
        // The buffer is overwritten by each call, so it is cleared again to keep the input silent
        // whatever the last block produced.
        silence.clear();
        LivePitchSettings s { 1.0f, 0, 0 };
        corrector->process (silence.getWritePointer (0), 512, s);
        ASSERT_FALSE (corrector->isVoiced());
        ASSERT_EQ (corrector->activeGrains(), 0);
        ASSERT_EQ (silence.getMagnitude (0, 512), 0.0f);
    }
}

TEST (LivePitchCorrector, InvalidInputGivesFiniteOutput)
{
    constexpr double rate = 48000.0;
    auto input = sawTone (hzOf (57.5), 1.0, rate);
    for (int i = 20000; i < 20400; ++i)
        input.setSample (0, i, i % 3 == 0 ? notANumber : std::numeric_limits<float>::infinity());
    juce::AudioBuffer<float> allNaN (1, 24000);
    for (int i = 0; i < 24000; ++i)
        allNaN.setSample (0, i, notANumber);

    for (const auto* audio : { &input, &allNaN })
    {
        auto corrector = LivePitchCorrector::create (rate);
        const auto output = corrected (*corrector, *audio, { 1.0f, 9, 1 });
        // Checked to the very end, well past the bad stretch, because a non-finite value caught in
        // the running state would spoil later samples too.
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (0, i))) << i;
    }
}

TEST (LivePitchCorrector, ClampsItsSettingsInPlaceAndFallsBackToA48kRate)
{
    const struct
    {
        // A non-finite amount counts as no correction, so infinity becomes 0 and not the upper
        // limit of 1. The key is held to 0..11 and the scale mode to 0..2.
        LivePitchSettings in, out;
    } cases[] = {
        { { 3.0f, 14, -1 }, { 1.0f, 11, 0 } },
        { { -0.5f, -3, 5 }, { 0.0f, 0, 2 } },
        { { notANumber, 4, 1 }, { 0.0f, 4, 1 } },
        { { std::numeric_limits<float>::infinity(), 4, 1 }, { 0.0f, 4, 1 } },
        { { 0.25f, 7, 2 }, { 0.25f, 7, 2 } },
    };
    auto corrector = LivePitchCorrector::create (48000.0);
    for (const auto& c : cases)
    {
        auto s = c.in;
        float x = 0.1f;
        corrector->process (&x, 1, s);
        EXPECT_EQ (s.amount, c.out.amount);
        EXPECT_EQ (s.key, c.out.key);
        EXPECT_EQ (s.scaleMode, c.out.scaleMode);
    }

    // Values just outside the accepted rates, plus NaN, which fails every ordered comparison. The
    // expected latency of 480 is 10 ms at the fallback rate.
    for (const auto rate : { 0.0, 7999.0, 384001.0, std::numeric_limits<double>::quiet_NaN() })
    {
        const auto fallback = LivePitchCorrector::create (rate);
        EXPECT_EQ (fallback->getSampleRate(), 48000.0);
        EXPECT_EQ (fallback->latencySamples(), 480);
    }
    // The lowest accepted rate: 80 samples proves that it was kept, since the fallback would give
    // 480.
    EXPECT_EQ (LivePitchCorrector::create (8000.0)->latencySamples(), 80);
    EXPECT_EQ (LivePitchCorrector::create (44100.0)->latencySamples(), 441);
}
