/*
 * Runs short buffers through VocalLaneEffects and compares the samples, the returned lengths and
 * the parsed settings with values worked out by hand. An effects object is prepared with a sample
 * rate and starting settings, then processes each buffer in place with the settings and the number
 * of live samples given per call. The return value says how many samples of the block still sound,
 * and runWithTail follows it block by block to find where a tail ends. Settings that differ from
 * the previous ones glide in after prepare, while reset applies them at once. The last tests cover
 * the settings on their own: JSON in both directions, limits and invalid numbers.
 */
#include "tests/timeline/ToneFixtures.h"
#include "timeline/VocalLaneEffects.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;
using namespace qorm::test;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Volume is not a parameter and keeps its default of 1. The note is an index into the note
// divisions: 0 is "1/1", 6 is "1/8D" and 7 is "1/8T".
VocalLaneSettings lane (float reverb, float delay, int note, float tempo, float feedback, float decay = 1.6f)
{
    VocalLaneSettings s;
    s.reverb = reverb;
    s.delay = delay;
    s.note = note;
    s.tempo = tempo;
    s.feedback = feedback;
    s.decay = decay;
    return s;
}

// Runs blocks of the given length: `live` samples of material from `source` (which
// may be shorter; it is then followed by silence), then tail blocks with liveSamples
// 0 until a block produces nothing. Returns the level of every rendered sample and
// where the sound ended.
struct TailRun
{
    std::vector<float> level;   // max(|left|, |right|)
    int64_t end = 0;   // one past the last sample any block reported as sounding
};

// The maximum bounds the run if the effects never report silence. The level vector then still
// covers whole blocks, so it can be longer than the end that was found.
TailRun runWithTail (VocalLaneEffects& fx, const VocalLaneSettings& s, const juce::AudioBuffer<float>& source,
                     int64_t live, int block, int64_t maximum)
{
    TailRun run;
    juce::AudioBuffer<float> buffer (2, block);
    for (int64_t at = 0; at < maximum; at += block)
    {
        // Processing is in place, so without this the output of the last block would be fed back
        // in as new material.
        buffer.clear();
        for (int i = 0; i < block; ++i)
            if (at + i < source.getNumSamples())
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, source.getSample (std::min (c, source.getNumChannels() - 1), (int) (at + i)));

        // With 2400 live samples and blocks of 512, the block at 2048 gets 352 live samples. The
        // one at 2560 would get -160, which the clamp turns into 0, as a negative count means all
        // live.
        const auto liveHere = (int) std::clamp<int64_t> (live - at, 0, block);
        const auto produced = fx.process (buffer, s, liveHere);
        if (produced > 0)
            run.end = at + produced;
        for (int i = 0; i < block; ++i)
            run.level.push_back (std::max (std::abs (buffer.getSample (0, i)), std::abs (buffer.getSample (1, i))));
        // A block without output ends the run only once the live part is over.
        if (at >= live && produced == 0)
            break;
    }
    return run;
}
} // namespace

// An echo tail lasts (repeats + 2) notes plus half a second: (10 + 2) * 0.5 + 0.5 = 6.5 s and (41
// + 2) * 6 + 0.5 = 258.5 s. The repeat counts match the first power of the feedback below 0.00001,
// since 0.28^9 is just above it and 0.28^10 below. Any reverb gives 16 s, and with both effects on
// the longer tail counts, not the sum.
TEST (VocalLaneEffectsTail, LastsAsLongAsTheEchoesOrTheReverb)
{
    const struct
    {
        VocalLaneSettings settings;
        double seconds;
    } cases[] = {
        { lane (0.0f, 0.5f, 2, 120.0f, 0.28f), 6.5 },     // 10 repeats of 0.5 s
        { lane (0.0f, 1.0f, 0, 40.0f, 0.75f), 258.5 },    // 41 repeats of 6 s
        { lane (0.2f, 0.5f, 2, 120.0f, 0.28f), 16.0 },
        { lane (0.01f, 0.0f, 2, 120.0f, 0.28f), 16.0 },
        { lane (0.0f, 1.0f, 5, 240.0f, 0.0f), 0.5625 },   // no echoes: two notes and half a second
        { lane (0.0f, 0.0f, 2, 120.0f, 0.75f), 0.0 },
        { lane (0.0f, 1.0f, 0, 40.0f, 0.9f), 258.5 },     // feedback clamped to 0.75
        { lane (0.0f, 1.0f, 2, 10.0f, 0.0f), 3.5 },       // tempo clamped to 40
    };
    for (const auto& c : cases)
        EXPECT_NEAR (VocalLaneEffects::tailSeconds (c.settings), c.seconds, 1e-9) << c.seconds;
}

TEST (VocalLaneEffects, DefaultSettingsPassTheMaterialThroughAndSilenceTheRest)
{
    // Covers the mono case, the plain stereo case and one with channels beyond left and right.
    for (const auto channels : { 1, 2, 4 })
    {
        VocalLaneEffects fx;
        fx.prepare (48000.0, {});
        const auto source = noise (0.05, 48000.0, channels, 0.7f, channels);
        const auto n = source.getNumSamples();

        // The first two channels are the lane's left and right; further channels repeat them.
        auto buffer = source;
        EXPECT_EQ (fx.process (buffer, {}, n), n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (buffer.getSample (c, i), source.getSample (c % 2, i)) << channels << " channels";

        // The buffer is copied afresh before each call because the previous one has overwritten
        // it.
        buffer = source;
        EXPECT_EQ (fx.process (buffer, {}, -1), n);   // negative: all live
        EXPECT_EQ (buffer.getSample (0, n - 1), source.getSample (0, n - 1));

        buffer = source;
        // With no live samples and no effect left sounding, the material in the buffer is wiped
        // and nothing is reported as produced.
        EXPECT_EQ (fx.process (buffer, {}, 0), 0);
        EXPECT_EQ (buffer.getMagnitude (0, n), 0.0f);

        buffer = source;
        EXPECT_EQ (fx.process (buffer, {}, 100), 100);
        EXPECT_EQ (buffer.getSample (0, 99), source.getSample (0, 99));
        EXPECT_EQ (buffer.getMagnitude (100, n - 100), 0.0f);
    }

    // Invalid input samples become silence; the effects never see them.
    VocalLaneEffects fx;
    fx.prepare (48000.0, {});
    juce::AudioBuffer<float> buffer (2, 4);
    const float values[] = { notANumber, std::numeric_limits<float>::infinity(), -0.5f, 0.25f };
    for (int i = 0; i < 4; ++i)
        buffer.setSample (0, i, values[i]);
    buffer.clear (1, 0, 4);
    // Both effects are fully on, so a NaN or infinity that got into them could come back through
    // the reverb or the echoes.
    fx.process (buffer, lane (1.0f, 1.0f, 3, 120.0f, 0.5f), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (std::isfinite (buffer.getSample (0, i)));
}

TEST (VocalLaneEffects, TailEndsOnceQuietAndNeverOutlastsItsLength)
{
    constexpr double rate = 48000.0;

    // A short reverb falls under -90 dBFS long before its 16 s: the tail ends 0.3 s
    // (and one sample) after the last louder sample.
    {
        const auto s = lane (1.0f, 0.0f, 2, 120.0f, 0.28f, 0.8f);
        VocalLaneEffects fx;
        fx.prepare (rate, s);
        const auto burst = noise (0.05, rate, 2, 0.8f, 5);
        const auto run = runWithTail (fx, s, burst, burst.getNumSamples(), 512, (int64_t) (20 * rate));

        int64_t lastLoud = -1;
        // 0.000031623 is -90 dBFS as a linear level, 10^(-90 / 20).
        for (int64_t i = 0; i < run.end; ++i)
            if (run.level[(size_t) i] >= 0.000031623f)
                lastLoud = i;
        // Without this the end could be measured from the burst itself and the reverb would go
        // untested.
        ASSERT_GT (lastLoud, burst.getNumSamples());
        // At 48 kHz the hold is 14400 samples. The end is exclusive, so one sample is added for
        // the hold's extra one and another for the step past the last. If the last loud sample
        // were 10000, the end would be 24402.
        EXPECT_EQ (run.end, lastLoud + (int64_t) std::ceil (rate * 0.3) + 2);
        EXPECT_LT (run.end, (int64_t) (16 * rate));
        for (auto i = (size_t) run.end; i < run.level.size(); ++i)
            ASSERT_EQ (run.level[i], 0.0f);
    }

    // Loud echoes that never fall quiet stop at exactly the tail length.
    {
        // This note lasts 0.03125 s at 240 BPM, so the tail is (41 + 2) * 0.03125 + 0.5 = 1.84375
        // s or 88500 samples, and the run ends at 88980. That is no multiple of 256, so the cut
        // has to fall inside a block.
        const auto s = lane (0.0f, 1.0f, 5, 240.0f, 0.75f);
        VocalLaneEffects fx;
        fx.prepare (rate, s);
        juce::AudioBuffer<float> burst (1, 480);
        burst.clear();
        for (int i = 0; i < 480; ++i)
            burst.setSample (0, i, 10000.0f);
        const auto run = runWithTail (fx, s, burst, 480, 256, (int64_t) (10 * rate));
        EXPECT_EQ (run.end, 480 + (int64_t) std::ceil (VocalLaneEffects::tailSeconds (s) * rate));
    }
}

TEST (VocalLaneEffects, OneChannelGetsTheMidAndMoreChannelsAlternateLeftAndRight)
{
    constexpr double rate = 44100.0;
    const auto s = lane (0.8f, 0.4f, 3, 100.0f, 0.4f, 3.0f);
    const auto mono = noise (0.4, rate, 1, 0.5f, 3);
    const auto n = mono.getNumSamples();

    juce::AudioBuffer<float> stereo (2, n), quad (4, n), single (1, n);
    for (int c = 0; c < 2; ++c)
        stereo.copyFrom (c, 0, mono, 0, 0, n);
    // Channels 2 and 3 hold different, louder noise, so reading them would make the results differ
    // from the stereo run.
    for (int c = 0; c < 4; ++c)
        quad.copyFrom (c, 0, c < 2 ? mono : noise (0.4, rate, 1, 0.9f, 40 + c), 0, 0, n);   // 2 and 3 are not read
    single.copyFrom (0, 0, mono, 0, 0, n);

    for (auto* buffer : { &stereo, &quad, &single })
    {
        // Each buffer gets a new effects object, since sound left over from the previous one would
        // break the exact comparison.
        VocalLaneEffects fx;
        fx.prepare (rate, s);
        fx.process (*buffer, s, n);
    }

    int differing = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto left = stereo.getSample (0, i), right = stereo.getSample (1, i);
        differing += left != right ? 1 : 0;
        // Exact equality is possible because all three runs compute the same left and right, and
        // the mono output is just their mean.
        ASSERT_EQ (single.getSample (0, i), (left + right) * 0.5f) << i;
        ASSERT_EQ (quad.getSample (0, i), left);
        ASSERT_EQ (quad.getSample (1, i), right);
        ASSERT_EQ (quad.getSample (2, i), left);
        ASSERT_EQ (quad.getSample (3, i), right);
    }
    EXPECT_GT (differing, n / 2);   // the effects really are stereo
}

TEST (VocalLaneEffects, SizesItsLinesForTheLongestNoteAndGlidesOver20ms)
{
    constexpr double rate = 48000.0;
    const auto s = lane (0.0f, 1.0f, 0, 40.0f, 0.0f);   // "1/1" at 40 BPM: 288000 samples
    VocalLaneEffects fx;
    fx.prepare (rate, s);
    // The line is two samples longer than the longest delay, which is 4 beats * 1.5 s * 48000 =
    // 288000 samples.
    EXPECT_EQ (fx.delayLineLength(), 288002);

    juce::AudioBuffer<float> buffer (1, 290000);
    buffer.clear();
    // A single impulse shows the echo's place and level directly. With feedback 0 there is one
    // echo, and the 290000 samples reach just past it.
    buffer.setSample (0, 0, 1.0f);
    fx.process (buffer, s, buffer.getNumSamples());
    EXPECT_EQ (buffer.getSample (0, 0), 1.0f);
    EXPECT_EQ (buffer.getMagnitude (1, 287999), 0.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 288000), 0.65f);   // the echo, at the delay return level
    EXPECT_EQ (buffer.getSample (0, 288001), 0.0f);

    // A new volume arrives over 960 samples.
    VocalLaneEffects glide;
    glide.prepare (rate, {});
    juce::AudioBuffer<float> ones (1, 2000);
    for (int i = 0; i < 2000; ++i)
        ones.setSample (0, i, 1.0f);
    VocalLaneSettings quiet;
    quiet.volume = 0.0f;
    glide.process (ones, quiet, 2000);
    // Sample i is scaled by 1 - (i + 1) / 960, so index 479 gives 0.5, index 958 about 0.001 and
    // index 959 exactly 0.
    EXPECT_NEAR (ones.getSample (0, 479), 0.5f, 1e-5f);
    EXPECT_GT (ones.getSample (0, 958), 0.0f);
    EXPECT_EQ (ones.getSample (0, 959), 0.0f);

    // Before any prepare a change applies at once.
    VocalLaneEffects unprepared;
    juce::AudioBuffer<float> one (1, 1);
    one.setSample (0, 0, 1.0f);
    unprepared.process (one, quiet, 1);
    EXPECT_EQ (one.getSample (0, 0), 0.0f);
}

TEST (VocalLaneEffects, ResetForgetsRunningSoundWithoutGliding)
{
    constexpr double rate = 48000.0;
    const auto s = lane (1.0f, 1.0f, 2, 120.0f, 0.6f, 6.0f);
    VocalLaneEffects fx;
    // Prepared with the defaults, so the burst below brings the effects in by a glide and leaves
    // both reverb and echoes running.
    fx.prepare (rate, {});
    auto burst = noise (0.5, rate, 2, 0.8f, 9);
    fx.process (burst, s, burst.getNumSamples());

    fx.reset (s);
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    // Live samples count as produced even when they are silent, so the full length comes back.
    EXPECT_EQ (fx.process (silence, s, 48000), 48000);
    EXPECT_EQ (silence.getMagnitude (0, 48000), 0.0f);   // no reverb, no old echoes

    // The settings apply from the first sample after a reset.
    VocalLaneSettings half;
    half.volume = 0.5f;
    fx.reset (half);
    juce::AudioBuffer<float> one (1, 1);
    one.setSample (0, 0, 1.0f);
    fx.process (one, half, 1);
    // A glide from full volume would give about 0.9995 for this first sample, so an exact 0.5
    // proves the jump.
    EXPECT_EQ (one.getSample (0, 0), 0.5f);
}

// The expected sizes fit a comb gain of 0.7 + 0.28 * roomSize that follows 0.854^(1.6 / decay). At
// 0.8 s this is 0.854^2 = 0.729, hence a room size of 0.105. Decays above 8 s count as 8, and NaN
// gives the size for the default 1.6 s.
TEST (VocalLaneEffectsReverb, RoomSizeFollowsTheDecay)
{
    EXPECT_EQ (VocalLaneEffects::reverbParameters (1.6f).roomSize, 0.55f);
    EXPECT_NEAR (VocalLaneEffects::reverbParameters (0.8f).roomSize, 0.105f, 0.002f);
    EXPECT_NEAR (VocalLaneEffects::reverbParameters (4.0f).roomSize, 0.853f, 0.002f);
    EXPECT_NEAR (VocalLaneEffects::reverbParameters (8.0f).roomSize, 0.960f, 0.002f);
    EXPECT_EQ (VocalLaneEffects::reverbParameters (20.0f).roomSize, VocalLaneEffects::reverbParameters (8.0f).roomSize);
    EXPECT_EQ (VocalLaneEffects::reverbParameters (notANumber).roomSize, 0.55f);

    const auto p = VocalLaneEffects::reverbParameters (2.0f);
    EXPECT_EQ (p.damping, 0.55f);
    // The reverb returns wet sound only, so the dry lane has to be mixed in separately.
    EXPECT_EQ (p.wetLevel, 1.0f);
    EXPECT_EQ (p.dryLevel, 0.0f);
    EXPECT_EQ (p.width, 1.0f);
    EXPECT_EQ (p.freezeMode, 0.0f);
}

//==============================================================================
TEST (VocalLaneEffectsSettings, ReadsJsonWithDefaultsAndLimits)
{
    const auto parse = [] (const char* text) { return VocalLaneSettings::fromJson (juce::JSON::parse (text)); };
    const VocalLaneSettings defaults;

    auto s = parse (R"({"volume": 2, "reverb": 0.5, "delay": -1, "tempo": 300, "note": "1/8T", "feedback": 0.9, "decay": 10})");
    EXPECT_EQ (s.volume, 1.0f);
    EXPECT_EQ (s.reverb, 0.5f);
    EXPECT_EQ (s.delay, 0.0f);
    EXPECT_EQ (s.tempo, 240.0f);
    EXPECT_EQ (s.note, 7);
    EXPECT_EQ (s.feedback, 0.75f);
    EXPECT_EQ (s.decay, 8.0f);

    // An unknown note name falls back to index 2, and a key that is absent keeps its default, as
    // volume does here.
    s = parse (R"({"note": "1/5", "decay": 0.1, "reverb": 0.25})");
    EXPECT_EQ (s.note, 2);
    EXPECT_EQ (s.decay, 0.8f);
    EXPECT_EQ (s.reverb, 0.25f);
    EXPECT_EQ (s.volume, 1.0f);

    EXPECT_EQ (parse ("[1, 2]"), defaults);
    EXPECT_EQ (parse ("{}"), defaults);
    EXPECT_EQ (VocalLaneSettings::fromJson ({}), defaults);

    // One unusable number discards the whole object, including the valid volume of 0.5. The value
    // 1.0e300 is a finite double but overflows a float, so it belongs in this list too.
    for (const auto bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1.0e300 })
    {
        // The object is reference counted and the juce::var below takes it over, so it needs no
        // delete.
        auto* object = new juce::DynamicObject();
        object->setProperty ("volume", 0.5);
        object->setProperty ("tempo", bad);
        EXPECT_EQ (VocalLaneSettings::fromJson (juce::var (object)), defaults) << bad;
    }
}

TEST (VocalLaneEffectsSettings, WritesItsValuesAsStoredAndReadsThemBack)
{
    // The values follow the order of the keys checked below: volume, reverb, delay, tempo, note,
    // feedback, decay.
    auto s = VocalLaneSettings { 0.8f, 0.3f, 0.6f, 96.0f, 6, 0.5f, 2.5f };
    const auto json = s.toJson();
    const char* keys[] = { "volume", "reverb", "delay", "tempo", "note", "feedback", "decay" };
    const auto& properties = json.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (properties.getName (i).toString(), keys[i]);
    EXPECT_EQ (json["note"].toString(), "1/8D");
    EXPECT_EQ (VocalLaneSettings::fromJson (juce::JSON::parse (juce::JSON::toString (json))), s);

    // Writing does not limit the volume, so 3 is stored as 3, while a note index past the end is
    // written as the last name. isFinite covers more than NaN and infinity, as it rejects these
    // two ordinary numbers.
    s.volume = 3.0f;
    s.note = 12;
    EXPECT_EQ ((double) s.toJson()["volume"], 3.0);
    EXPECT_EQ (s.toJson()["note"].toString(), "1/8T");
    EXPECT_FALSE (s.isFinite());

    auto broken = VocalLaneSettings {};
    broken.feedback = notANumber;
    broken.decay = notANumber;
    EXPECT_FALSE (broken.isFinite());
    // Clamping replaces NaN by the field's default instead of one of its limits.
    EXPECT_EQ (broken.clamped().feedback, 0.28f);
    EXPECT_EQ (broken.clamped().decay, 1.6f);
    EXPECT_EQ (clampUnit (notANumber), 0.0f);
    EXPECT_EQ (clampUnit (-std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ (clampUnit (1.5f), 1.0f);
    EXPECT_EQ (noteDivisionIndex ("1/16"), 4);
    // Names must match exactly, so one trailing space is enough for -1.
    EXPECT_EQ (noteDivisionIndex ("1/4 "), -1);
}
