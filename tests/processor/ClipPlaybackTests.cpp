/*
 * Checks the sample arithmetic of clip playback and of the input meter on plain buffers, with no
 * processor involved. The render tests fill a block description from a fixture of constant levels,
 * pass it with a host buffer to `renderClipPlaybackBlock`, and compare single samples with values
 * worked out by hand. The blend ramp and the snap flag live outside the description and carry over
 * from call to call, so a test puts the ramp where it needs it before rendering.
 */
#include "processor/ClipPlayback.h"
#include "processor/InputLevelMeter.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
using test::constantBuffer;

// The expected fade curve, written out separately from the code under test. It runs from 0 to 1
// and is level at both ends; halfway it gives 0.5.
float smooth (float x) { return x * x * (3.0f - 2.0f * x); }

// The arguments are the position in the clip, the clip's length and the fade's length, all in
// samples.
TEST (EdgeFadeGain, FadesBothEndsAndSilencesOutsideTheClip)
{
    EXPECT_EQ (edgeFadeGain (0, 2, 1), 0.0f);
    EXPECT_FLOAT_EQ (edgeFadeGain (5, 1000, 220), smooth (5.0f / 220.0f));
    // The fade out mirrors the fade in: 994 lies 5 samples before the last one, 999, and so has
    // the gain of position 5.
    EXPECT_FLOAT_EQ (edgeFadeGain (994, 1000, 220), smooth (5.0f / 220.0f));
    EXPECT_EQ (edgeFadeGain (500, 1000, 220), 1.0f);
    // In a clip of one sample, position 0 is both the first and the last sample, so even that one
    // is silent.
    for (int i : { -1, 0, 1 })
        EXPECT_EQ (edgeFadeGain (i, 1, 10), 0.0f);
    EXPECT_EQ (edgeFadeGain (-1, 100, 10), 0.0f);
    EXPECT_EQ (edgeFadeGain (100, 100, 10), 0.0f);
    EXPECT_FLOAT_EQ (edgeFadeGain (1, 100, 0), 1.0f);   // a fade of 0 counts as 1
}

TEST (GainRamp, LandsExactlyOnTheTargetAndSnaps)
{
    GainRamp ramp;
    ramp.setLength (3);
    ramp.reset (0.0f);
    ramp.setTarget (1.0f);
    EXPECT_FLOAT_EQ (ramp.next(), 1.0f / 3.0f);
    ramp.setTarget (1.0f);   // the same target does not restart it
    EXPECT_FLOAT_EQ (ramp.next(), 2.0f / 3.0f);
    // Compared exactly, because three steps of a third must end on the target itself with no
    // rounding left over.
    EXPECT_EQ (ramp.next(), 1.0f);
    EXPECT_EQ (ramp.getRemaining(), 0);

    ramp.setTarget (0.0f);
    ramp.advance (1);
    EXPECT_FLOAT_EQ (ramp.getCurrent(), 2.0f / 3.0f);
    // Advancing past the end stops at the target instead of overshooting it.
    ramp.advance (10);
    EXPECT_EQ (ramp.getCurrent(), 0.0f);

    std::atomic<uint8_t> snap { 1 };
    ramp.setTarget (1.0f);
    // A set flag makes the ramp jump to the given value and drop the way still to go. The call
    // also clears the flag, so the next one returns false and ignores its 0.9.
    EXPECT_TRUE (ramp.applySnap (snap, 0.5f));
    EXPECT_EQ (ramp.getCurrent(), 0.5f);
    EXPECT_EQ (ramp.getRemaining(), 0);
    EXPECT_FALSE (ramp.applySnap (snap, 0.9f));
}

// The two sources differ in sign and the channels in level, so an expected sample shows which
// source and channel it came from.
struct ClipFixture
{
    juce::AudioBuffer<float> unprocessed { 2, 48000 }, processed { 2, 48000 };
    GainRamp ramp;
    std::atomic<uint8_t> snap { 0 };

    ClipFixture()
    {
        for (int i = 0; i < 48000; ++i)
        {
            unprocessed.setSample (0, i, 0.2f);
            unprocessed.setSample (1, i, 0.4f);
            processed.setSample (0, i, -0.3f);
            processed.setSample (1, i, -0.5f);
        }
        // 960 samples are 20 ms at 48 kHz.
        ramp.setLength (960);
    }

    // `blend` is the value the ramp heads for, not the mix heard at once. Both positions are in
    // samples on the same timeline, so their difference is the offset into the clip.
    ClipPlaybackBlock clip (float blend, int64_t clipStart, int64_t blockStart, bool imported = false)
    {
        ClipPlaybackBlock c;
        c.unprocessed = &unprocessed;
        c.unprocessedLength = 48000;
        c.processed = &processed;
        c.processedLength = 48000;
        c.blend = blend;
        c.importedOrAra = imported;
        c.clipStart = clipStart;
        c.blockStart = blockStart;
        c.sampleRate = 48000.0;
        return c;
    }
};

TEST (ClipPlayback, BlendMixesProcessedOverUnprocessedAndReplacesTheHostInput)
{
    ClipFixture f;
    f.ramp.reset (0.5f);
    auto out = constantBuffer (2, 64, 0.9f);
    // The block starts 1000 samples into the clip, well past the edge fade, so the gain is 1 and
    // only the mix counts. Both channels come to -0.05, with nothing left of the host's 0.9.
    renderClipPlaybackBlock (out, f.clip (0.5f, 0, 1000), f.ramp, f.snap);
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.5f * 0.2f + 0.5f * -0.3f);
    EXPECT_FLOAT_EQ (out.getSample (1, 63), 0.5f * 0.4f + 0.5f * -0.5f);
}

TEST (ClipPlayback, RecordedClipWithoutResultLeavesTheHostTrackAlone)
{
    ClipFixture f;
    f.ramp.reset (0.0f);
    auto out = constantBuffer (2, 64, 0.9f);
    // At blend 0 a recorded clip has nothing to add, since the host's own track already carries
    // that sound.
    renderClipPlaybackBlock (out, f.clip (0.0f, 0, 1000), f.ramp, f.snap);
    EXPECT_EQ (out.getSample (0, 10), 0.9f);

    // Imported audio is not on the host's track, so it plays.
    renderClipPlaybackBlock (out, f.clip (0.0f, 0, 1000, true), f.ramp, f.snap);
    EXPECT_FLOAT_EQ (out.getSample (0, 10), 0.2f);
}

TEST (ClipPlayback, OnlyTheOverlapWithTheClipIsTouchedAndItsEdgesFade)
{
    ClipFixture f;
    f.ramp.reset (1.0f);
    auto out = constantBuffer (2, 512, 0.9f);
    renderClipPlaybackBlock (out, f.clip (1.0f, 1000, 744), f.ramp, f.snap);   // clip starts 256 in
    EXPECT_EQ (out.getSample (0, 255), 0.9f);
    EXPECT_FLOAT_EQ (out.getSample (0, 256), 0.9f);            // first clip sample is silent: host kept
    // The fade crosses from the host to the clip instead of dipping to silence. It is 240 samples
    // long, 5 ms at 48 kHz, and this is its second sample.
    EXPECT_FLOAT_EQ (out.getSample (0, 257), 0.9f * (1.0f - smooth (1.0f / 240.0f)) - 0.3f * smooth (1.0f / 240.0f));
    EXPECT_FLOAT_EQ (out.getSample (0, 511), -0.3f);   // past the 5 ms fade

    auto empty = constantBuffer (2, 64, 0.9f);
    renderClipPlaybackBlock (empty, f.clip (1.0f, 100000, 0), f.ramp, f.snap);
    EXPECT_EQ (empty.getSample (0, 0), 0.9f);
}

TEST (ClipPlayback, BlendAtOneUsesTheProcessedLength)
{
    ClipFixture f;
    f.ramp.reset (1.0f);
    auto c = f.clip (1.0f, 0, 1000);
    // The clip now ends at sample 1000, exactly where the block starts, so the host's input stays
    // although the unprocessed take would still have audio there.
    c.processedLength = 1000;   // the unprocessed take is longer
    auto out = constantBuffer (2, 64, 0.9f);
    renderClipPlaybackBlock (out, c, f.ramp, f.snap);
    EXPECT_EQ (out.getSample (0, 0), 0.9f);
}

TEST (ClipPlayback, StereoIntoMonoFoldsByOrigin)
{
    ClipFixture f;
    auto out = constantBuffer (1, 64, 0.0f);
    renderClipPlaybackBlock (out, f.clip (0.0f, 0, 1000, true), f.ramp, f.snap);
    // Imported stereo folds at about 0.707, which gives 0.424 here.
    EXPECT_FLOAT_EQ (out.getSample (0, 0), (0.2f + 0.4f) * 0.70710677f);

    // A recorded clip, heard while the blend ramps away from it, folds at 0.5.
    f.ramp.reset (1.0f);
    f.ramp.setTarget (0.0f);
    auto recorded = constantBuffer (1, 1, 0.0f);
    auto c = f.clip (0.0f, 0, 1000);
    renderClipPlaybackBlock (recorded, c, f.ramp, f.snap);
    // One step of the 960-sample ramp from 1 towards 0. The result is 0.3 / 960 from the
    // unprocessed fold plus nearly all of the processed fold, -0.4, or about -0.399.
    const float e = 1.0f - 1.0f / 960.0f;
    EXPECT_FLOAT_EQ (recorded.getSample (0, 0), (1.0f - e) * 0.3f + e * (-0.3f - 0.5f) * 0.5f);
}

TEST (ClipPlayback, MissingPositionsKeepTheRampMovingInTime)
{
    ClipFixture f;
    f.ramp.reset (0.0f);
    auto c = f.clip (1.0f, 0, 0);
    // With no block position the clip can't be placed, so the host's input passes. The ramp still
    // moves by the block's 480 samples, half its length.
    c.blockStart.reset();
    auto out = constantBuffer (2, 480, 0.9f);
    renderClipPlaybackBlock (out, c, f.ramp, f.snap);
    EXPECT_EQ (out.getSample (0, 100), 0.9f);
    EXPECT_FLOAT_EQ (f.ramp.getCurrent(), 0.5f);
}

TEST (InputLevelMeter, MeasuresTheLoudestChannelAndAgesOut)
{
    InputLevelMeter meter;
    juce::AudioBuffer<float> block (2, 100);
    block.clear();
    juce::FloatVectorOperations::fill (block.getWritePointer (1), 0.1f, 100);   // -20 dBFS
    // The infinite sample adds nothing to the sum but stays in the count of 100, hence the factor
    // of sqrt (0.99) below.
    block.setSample (1, 0, std::numeric_limits<float>::infinity());            // ignored, but counted
    meter.update (block, 100, 2, 1000);
    // The meter maps -60 dB to 0 and 0 dB to 1, so about -20.04 dB reads as 0.666.
    const auto expected = (float) ((20.0 * std::log10 (0.1 * std::sqrt (0.99)) + 60.0) / 60.0);
    // A reading holds for 250 ms after its update and is gone one millisecond later.
    EXPECT_NEAR (meter.read (true, 1250), expected, 1e-5);
    EXPECT_EQ (meter.read (true, 1251), 0.0f);
    EXPECT_EQ (meter.read (false, 1000), 0.0f);

    meter.update (block, 100, 1, 2000);   // the first channel is silent
    EXPECT_EQ (meter.read (true, 2000), 0.0f);
    // The update comes 16 ms before the 32-bit clock wraps and the read 5 ms after, so the age
    // must come out as 21 ms.
    meter.update (block, 100, 2, 0xFFFFFFF0u);   // the millisecond clock wraps in between
    EXPECT_NEAR (meter.read (true, 5), expected, 1e-5);
}
} // namespace
} // namespace qorm
