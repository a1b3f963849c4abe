/*
 * Checks what the timeline writes into audio blocks along two paths: renderPlayback, which
 * replaces live input at the host's position, and renderTimeline, which writes clips from a given
 * sample position. Both work from a prepared plan, so a test changes its clips, calls
 * rebuildPlaybackPlan and then renders. Inputs are mostly constants, so an output sample shows
 * directly which source and gain produced it. Gain ramps carry over between blocks, which is why
 * many cases build their own processor and timeline. The last two tests cover heap use and the
 * thread that frees replaced audio.
 */
#include "timeline/CapturedClipTimeline.h"

#include "tests/support/AllocationCounter.h"
#include "tests/timeline/FakeTimelineProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace qorm
{
namespace
{
using test::constantAudio;
using test::FakeTimelineProcessor;
using test::indexedAudio;
using test::placeClip;
using test::SharedAudio;

class TimelinePlayback : public ::testing::Test
{
protected:
    // A placed clip at a sample position, rate taken from the processor.
    TimelineClip& clip (int64_t startSample, int64_t lengthSamples, SharedAudio original, SharedAudio processed,
                        float blend = 1.0f)
    {
        const auto rate = processor.rate.load();
        return placeClip (timeline, (double) startSample / rate, (double) lengthSamples / rate, std::move (original),
                          std::move (processed), blend, rate);
    }

    // The position carries a sample time and nothing else. All channels start at the same
    // constant, so a sample still equal to input is one the clips left alone.
    juce::AudioBuffer<float> atPlayhead (int64_t blockStart, int length, float input, int channels = 2)
    {
        juce::AudioBuffer<float> block (channels, length);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), input, length);
        juce::AudioPlayHead::PositionInfo position;
        position.setTimeInSamples (blockStart);
        timeline.renderPlayback (block, position);
        return block;
    }

    juce::AudioBuffer<float> onTransport (int64_t blockStart, int length, float prefill, int channels = 2,
                                          float liveBlend = 1.0f)
    {
        juce::AudioBuffer<float> block (channels, length);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), prefill, length);
        timeline.renderTimeline (block, blockStart, liveBlend, false);
        return block;
    }

    // The range is half open and the comparison exact. An empty range passes, and a NaN sample
    // fails because it is unequal to everything.
    static bool all (const juce::AudioBuffer<float>& b, int from, int to, float value)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = from; i < to; ++i)
                if (b.getSample (c, i) != value)
                    return false;
        return true;
    }

    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
};

TEST_F (TimelinePlayback, NothingPlaysBeforeAPlanOrWithoutClips)
{
    clip (0, 1000, constantAudio (2, 1000, 0.2f), constantAudio (2, 1000, -0.5f));
    EXPECT_TRUE (all (atPlayhead (0, 1000, 0.9f), 0, 1000, 0.9f)) << "no plan yet";
    EXPECT_TRUE (all (onTransport (0, 1000, 0.123f), 0, 1000, 0.123f));

    FakeTimelineProcessor emptyOwner;
    CapturedClipTimeline empty (emptyOwner);
    empty.rebuildPlaybackPlan();
    juce::AudioBuffer<float> block (2, 256);
    // The flag checked below is stricter than silence: JUCE drops it as soon as a write pointer is
    // requested, so even writing zeros would fail.
    block.clear();
    empty.renderTimeline (block, 0, 1.0f, false);
    EXPECT_TRUE (block.hasBeenCleared()) << "nothing written";

    // A block without any host time is left alone, and the gain reset waits for the next one.
    timeline.rebuildPlaybackPlan();
    // The reset is a one-time request. A block without a position renders nothing, so taking the
    // request there would lose it before any gain could use it.
    processor.gainReset = true;
    juce::AudioBuffer<float> input (2, 512);
    juce::FloatVectorOperations::fill (input.getWritePointer (0), 0.9f, 512);
    juce::FloatVectorOperations::fill (input.getWritePointer (1), 0.9f, 512);
    timeline.renderPlayback (input, {});
    EXPECT_TRUE (all (input, 0, 512, 0.9f));
    EXPECT_TRUE (processor.gainReset.load());
}

// With a blend above 0 and a non-empty result, the clip replaces the input by blend x result + (1
// - blend) x original: 0.5 x -0.5 + 0.5 x 0.2 = -0.15. At blend 0, or with no result to play, the
// original is not heard either and the input of 0.9 stays.
TEST_F (TimelinePlayback, BlendDecidesHowMuchOfTheResultReplacesTheInput)
{
    constexpr int length = 44100, at = 44100, fade = 221;   // lround(44100 x 0.005)
    struct Case
    {
        const char* what;
        float blend;
        SharedAudio processed;
        float middle;   // inside the clip, away from the fades
    };
    const Case cases[] = {
        { "blend 0", 0.0f, constantAudio (2, length, -0.5f), 0.9f },
        { "no result", 1.0f, nullptr, 0.9f },
        { "an empty result", 1.0f, constantAudio (2, 0, 0.0f), 0.9f },
        { "blend 1", 1.0f, constantAudio (2, length, -0.5f), -0.5f },
        { "blend 0.5", 0.5f, constantAudio (2, length, -0.5f), 0.5f * -0.5f + 0.5f * 0.2f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        placeClip (t, 1.0, 1.0, constantAudio (2, length, 0.2f), c.processed, c.blend);
        t.rebuildPlaybackPlan();

        juce::AudioBuffer<float> block (2, 3 * length);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.9f, 3 * length);
        juce::AudioPlayHead::PositionInfo position;
        position.setTimeInSamples (0);
        t.renderPlayback (block, position);

        EXPECT_TRUE (all (block, 0, at, 0.9f));
        EXPECT_TRUE (all (block, at + length, 3 * length, 0.9f));
        EXPECT_TRUE (all (block, at + fade, at + length - fade, c.middle));
        // The first and last samples of the clip cross over completely to the input.
        EXPECT_EQ (block.getSample (0, at), 0.9f);
        EXPECT_EQ (block.getSample (1, at + length - 1), 0.9f);
        // Halfway through the fade, at its sample 110 of 221, the output must lie between input
        // and clip. Cases whose middle is the input have nothing to cross.
        if (c.middle != 0.9f)
        {
            const auto mid = block.getSample (0, at + fade / 2);
            EXPECT_LT (mid, 0.9f);
            EXPECT_GT (mid, c.middle);
        }
    }
}

// A ramp lasts rate x 0.02 samples, 882 at 44100. Its first step falls on its first sample, so
// index 0 holds 1/882 and the target is reached at index 881. With the original at 0 and the
// result at 1, the output is the gain itself.
TEST_F (TimelinePlayback, ABlendChangeRampsFor20msUnlessAResetIsRequested)
{
    for (auto [rate, rampLength] : { std::pair { 44100.0, 882 }, std::pair { 48000.0, 960 }, std::pair { 8000.0, 160 } })
    {
        SCOPED_TRACE (rate);
        for (bool reset : { false, true })
        {
            FakeTimelineProcessor owner;
            owner.rate = rate;
            CapturedClipTimeline t (owner);
            auto& clipRecord = placeClip (t, 0.0, 10.0, constantAudio (2, (int) rate * 10, 0.0f),
                                          constantAudio (2, (int) rate * 10, 1.0f), 0.0f, rate);
            t.rebuildPlaybackPlan();

            juce::AudioPlayHead::PositionInfo position;
            // The first block, at blend 0, gives the ramp its starting value and the second
            // follows without a gap. Both lie past the clip's fade-in, which would otherwise scale
            // the values being measured.
            juce::AudioBuffer<float> block (2, 2000);
            block.clear();
            position.setTimeInSamples (4000);
            t.renderPlayback (block, position);
            EXPECT_TRUE (all (block, 0, 2000, 0.0f)) << "blend 0 leaves the (silent) input";

            clipRecord.blend = 1.0f;
            t.rebuildPlaybackPlan();
            owner.gainReset = reset;
            block.clear();
            position.setTimeInSamples (6000);
            t.renderPlayback (block, position);
            if (reset)
            {
                EXPECT_TRUE (all (block, 0, 2000, 1.0f));
                EXPECT_FALSE (owner.gainReset.load()) << "the request is taken";
            }
            else
            {
                EXPECT_NEAR (block.getSample (0, 0), 1.0f / (float) rampLength, 1.0e-6f);
                EXPECT_LT (block.getSample (0, rampLength - 2), 1.0f);
                // Adding 1/882 over and over need not land on 1 in float, so this exact comparison
                // requires the ramp to finish on the target itself.
                EXPECT_EQ (block.getSample (0, rampLength - 1), 1.0f) << "exactly the target after the ramp's length";
                EXPECT_TRUE (all (block, rampLength - 1, 2000, 1.0f));
            }
        }
    }
}

// The input is kept when overdub is on, a take is recording or has its edit pending, and the host
// is not rendering offline. This covers the take's range alone: start 12050 with 100 recorded
// samples, in a block at 12000, gives indices 50 to 149.
TEST_F (TimelinePlayback, TheTakeBeingOverdubbedKeepsTheInputAndHoldsTheRamps)
{
    struct Case
    {
        const char* what;
        bool overdub, recording, editPending, offline, skips;
    };
    const Case cases[] = {
        { "overdub while recording", true, true, false, false, true },
        { "overdub with the take's edit pending", true, false, true, false, true },
        { "no overdub", false, true, false, false, false },
        { "rendering offline", true, true, false, true, false },
        { "overdub, no take", true, false, false, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        auto& clipRecord = placeClip (t, 0.0, 1.0, constantAudio (2, 44100, 0.0f), constantAudio (2, 44100, 1.0f), 0.0f);
        t.rebuildPlaybackPlan();

        juce::AudioPlayHead::PositionInfo position;
        juce::AudioBuffer<float> block (2, 1000);
        // Settles the gain at 0 before the blend changes; what this block contains does not
        // matter. The later jump to 12000 does not reset the ramp.
        position.setTimeInSamples (5000);
        t.renderPlayback (block, position);

        clipRecord.blend = 1.0f;
        t.rebuildPlaybackPlan();
        t.overdub = c.overdub;
        t.takeEditPending = c.editPending;
        owner.playhead.recording = c.recording;
        owner.playhead.offline = c.offline;
        owner.playhead.takeStartSample = 12050;
        owner.playhead.recordedSamples = 100;

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.7f, 1000);
        position.setTimeInSamples (12000);
        t.renderPlayback (block, position);

        // Original 0 and result 1 make the output equal to the gain, so steps can be counted:
        // index 49 shows the 50th. If the take's 100 samples are skipped they use no steps and
        // index 150 shows the 51st; otherwise it shows the 151st.
        EXPECT_NEAR (block.getSample (0, 49), 50.0f / 882.0f, 1.0e-5f);
        if (c.skips)
        {
            EXPECT_TRUE (all (block, 50, 150, 0.7f));
            EXPECT_NEAR (block.getSample (0, 150), 51.0f / 882.0f, 1.0e-5f) << "the ramp waited";
        }
        else
        {
            EXPECT_NEAR (block.getSample (0, 100), 101.0f / 882.0f, 1.0e-5f);
            EXPECT_NEAR (block.getSample (1, 150), 151.0f / 882.0f, 1.0e-5f);
        }
    }
}

// Later means added later, not starting later: in the second round the clip starting at 0 is added
// last and wins with 0.3. Position 60000 is about 1.36 s, inside both clips and away from their
// fades.
TEST_F (TimelinePlayback, TheLaterOfOverlappingClipsWins)
{
    for (bool laterLast : { true, false })
    {
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        const auto add = [&t] (double start, float value) {
            placeClip (t, start, 2.0, constantAudio (2, 88200, 0.0f), constantAudio (2, 88200, value));
        };
        if (laterLast)
        {
            add (0.0, 0.3f);
            add (1.0, 0.7f);
        }
        else
        {
            add (1.0, 0.7f);
            add (0.0, 0.3f);
        }
        t.rebuildPlaybackPlan();
        juce::AudioBuffer<float> block (2, 1000);
        block.clear();
        juce::AudioPlayHead::PositionInfo position;
        position.setTimeInSamples (60000);
        t.renderPlayback (block, position);
        EXPECT_TRUE (all (block, 0, 1000, laterLast ? 0.7f : 0.3f));
    }
}

// On this path a clip without a result still plays its original, as the second clip does with 0.2.
// The cases build on one another, each keeping what the earlier ones set on the waiting clip, so
// their order matters.
TEST_F (TimelinePlayback, TheTransportWritesClipsButLeavesThoseAwaitingTuning)
{
    processor.globalTuning = SourceTuningSettings (0.5f, 0, "chromatic");
    auto& waiting = clip (44100, 44100, constantAudio (2, 44100, 0.2f), nullptr);
    waiting.awaitingTuning = true;
    clip (3 * 44100, 44100, constantAudio (2, 44100, 0.2f), nullptr);

    struct Case
    {
        const char* what;
        std::function<void()> set;
        float waitingMiddle;
    };
    // The waiting clip is left out while its tuned audio is missing or was made with settings
    // other than the wanted ones. Bypassing the tuning lets the untuned 0.2 through. With the
    // clip's own amount at 0 no match is needed, and the tuned 0.4 plays although tunedWith still
    // holds 0.8.
    const Case cases[] = {
        { "tuning missing", [] {}, 0.123f },
        { "tuning bypassed", [this] { processor.bypassed = true; }, 0.2f },
        { "tuned with the wanted settings", [&] {
              processor.bypassed = false;
              waiting.tuned = constantAudio (2, 44100, 0.4f);
              waiting.tunedWith = SourceTuningSettings (0.5f, 0, "chromatic");
          }, 0.4f },
        { "tuned with other settings", [&] { waiting.tunedWith = SourceTuningSettings (0.8f, 0, "chromatic"); }, 0.123f },
        { "the clip's own tuning is off", [&] { waiting.tuningAmount = 0.0f; }, 0.4f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.set();
        timeline.rebuildPlaybackPlan();
        const auto block = onTransport (0, 5 * 44100, 0.123f);
        EXPECT_TRUE (all (block, 0, 44100, 0.123f));
        // The margins of 300 samples step over the fades, which take 221 at this rate.
        EXPECT_TRUE (all (block, 44100 + 300, 2 * 44100 - 300, c.waitingMiddle));
        EXPECT_TRUE (all (block, 2 * 44100, 3 * 44100, 0.123f));
        EXPECT_TRUE (all (block, 3 * 44100 + 300, 4 * 44100, 0.2f)) << "the last clip ends the timeline without a fade";
        EXPECT_TRUE (all (block, 4 * 44100, 5 * 44100, 0.123f));
    }
}

// A mono output takes the mean of the first two source channels, (0.2 + 0.6) / 2 = 0.4. A third
// channel is ignored; a mean of all three would be about 0.57. A mono source goes to both outputs
// at full level.
TEST_F (TimelinePlayback, ChannelsFoldToMonoOrSpreadFromIt)
{
    struct Case
    {
        int sourceChannels, outputChannels;
        std::vector<float> expected;
    };
    const Case cases[] = {
        { 2, 1, { 0.4f } },
        { 1, 2, { 0.5f, 0.5f } },
        { 2, 2, { 0.2f, 0.6f } },
        { 3, 1, { 0.4f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sourceChannels) + " -> " + juce::String (c.outputChannels));
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        auto processed = std::make_shared<juce::AudioBuffer<float>> (c.sourceChannels, 4000);
        const float values[] = { c.sourceChannels == 1 ? 0.5f : 0.2f, 0.6f, 0.9f };
        for (int ch = 0; ch < c.sourceChannels; ++ch)
            juce::FloatVectorOperations::fill (processed->getWritePointer (ch), values[ch], 4000);
        placeClip (t, 0.0, 4000 / 44100.0, constantAudio (c.sourceChannels, 4000, 0.0f), processed);
        t.rebuildPlaybackPlan();

        juce::AudioBuffer<float> onTransportBlock (c.outputChannels, 4000);
        t.renderTimeline (onTransportBlock, 0, 1.0f, false);
        juce::AudioBuffer<float> atPlayheadBlock (c.outputChannels, 1000);
        atPlayheadBlock.clear();
        juce::AudioPlayHead::PositionInfo position;
        position.setTimeInSamples (1500);
        t.renderPlayback (atPlayheadBlock, position);
        for (int ch = 0; ch < c.outputChannels; ++ch)
        {
            // The clip spans the whole timeline, and on this path its first and last samples are
            // at full level: the timeline's own start and end get no fade. The playhead check
            // reads 1500 + 500 = 2000, the middle of the clip, clear of any edge.
            EXPECT_FLOAT_EQ (onTransportBlock.getSample (ch, 0), c.expected[(size_t) ch]);
            EXPECT_FLOAT_EQ (onTransportBlock.getSample (ch, 3999), c.expected[(size_t) ch]);
            EXPECT_FLOAT_EQ (atPlayheadBlock.getSample (ch, 500), c.expected[(size_t) ch]);
        }
    }
}

// Five milliseconds at 10 Hz are 0.05 samples, which rounds to 0. A fade needs at least one
// sample, or a division by its length could put NaN or infinity into the block.
TEST_F (TimelinePlayback, FadesLastAtLeastOneSampleAtAnyRate)
{
    for (double rate : { 10.0, 50.0, 100.0, 1000.0 })
    {
        SCOPED_TRACE (rate);
        FakeTimelineProcessor owner;
        owner.rate = rate;
        CapturedClipTimeline t (owner);
        placeClip (t, 10.0 / rate, 20.0 / rate, constantAudio (1, 20, 0.5f), constantAudio (1, 20, 0.25f), 0.5f, rate);
        t.rebuildPlaybackPlan();

        juce::AudioBuffer<float> block (1, 40);
        block.clear();
        t.renderTimeline (block, 0, 1.0f, false);
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE (std::isfinite (block.getSample (0, i))) << i;
        EXPECT_EQ (block.getSample (0, 10), 0.0f) << "the fade-in starts from silence";
        EXPECT_GT (block.getSample (0, 20), 0.0f);
        // With a one-sample fade, index 10 is silent and index 11 already full: 0.5 x 0.25 + 0.5 x
        // 0.5 = 0.375. At 1000 Hz the fade takes 5 samples, so index 11 is still rising and is not
        // compared.
        if (rate <= 100.0)
        {
            EXPECT_EQ (block.getSample (0, 11), 0.375f) << "a one-sample fade";
        }
    }
}

// The unprocessed audio is read from the clip's source offset and the result from where
// it begins on that axis, so a result that starts inside a clip is heard where it belongs.
TEST_F (TimelinePlayback, AResultStartingInsideAClipPlaysAligned)
{
    struct Case
    {
        double sourceStart, resultSourceStart;
    };
    constexpr int rate = 44100;
    for (const auto& c : { Case { 0.0, 0.5 }, Case { 0.25, 0.5 }, Case { 0.25, 0.0 }, Case { 0.0, 0.0 } })
    {
        SCOPED_TRACE (juce::String (c.sourceStart) + " / " + juce::String (c.resultSourceStart));
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        const auto original = indexedAudio (1, 2 * rate);
        const auto processed = indexedAudio (1, 2 * rate, 2.0f);
        auto& piece = placeClip (t, 1.0, 1.0, original, processed, 0.5f);
        piece.sourceStart = c.sourceStart;
        piece.resultSourceStart = c.resultSourceStart;
        t.rebuildPlaybackPlan();

        juce::AudioBuffer<float> played (1, rate), written (1, rate);
        played.clear();
        juce::AudioPlayHead::PositionInfo position;
        position.setTimeInSamples (rate);
        t.renderPlayback (played, position);
        t.renderTimeline (written, rate, 1.0f, false);

        const auto sourceOffset = (int) std::lround (c.sourceStart * rate);
        const auto resultOffset = (int) std::lround (c.resultSourceStart * rate);
        // With source start 0.25 and result start 0.5 the offsets are 11025 and 22050. Output
        // sample 15000 then reads the original at 26025 and the result at 26025 - 22050 = 3975.
        // For output sample 5000 the result index is -6025, so the result has not begun.
        for (int o : { 1000, 5000, 15000, 25000, 30000, 40000 })
        {
            const auto s = sourceOffset + o;
            const auto q = s - resultOffset;
            const auto u = original->getSample (0, s);
            if (q < 300)   // the result has not begun yet (or is fading in)
            {
                // Ahead of the result, the playhead path over silent input keeps the original at
                // its blend share of 0.5, while the transport path plays it at full level.
                if (q < 0)
                {
                    EXPECT_FLOAT_EQ (played.getSample (0, o), 0.5f * u) << o;
                    EXPECT_FLOAT_EQ (written.getSample (0, o), u) << o;
                }
                continue;
            }
            const auto p = processed->getSample (0, q);
            EXPECT_FLOAT_EQ (played.getSample (0, o), 0.5f * p + 0.5f * u) << o;
            EXPECT_FLOAT_EQ (written.getSample (0, o), 0.5f * p + 0.5f * u) << o;
        }
    }
}

// Near zero the tolerance is absolute, about the smallest normal float. Elsewhere it scales with
// the value, so 1 accepts the next float up but not the one after. Equal infinities must match
// although their difference is NaN, and NaN matches nothing, itself included.
TEST_F (TimelinePlayback, RampTargetsCompareWithTheirOwnTolerance)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto tiny = std::numeric_limits<float>::min();
    struct Case
    {
        float a, b;
        bool same;
    };
    const Case cases[] = {
        { 1.0f, 1.0f, true },  { 0.0f, tiny, true },          { 0.0f, 2.5f * tiny, false },
        { 1.0f, 1.0f + 1.1e-7f, true }, { 1.0f, 1.0f + 2.5e-7f, false }, { 0.5f, 0.5f + 6.0e-8f, true },
        { inf, inf, true },    { -inf, inf, false },          { nan, nan, false },
        { inf, 1.0f, false },  { 1.0e30f, std::nextafter (1.0e30f, inf), true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (detail::rampValuesMatch (c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ (detail::rampValuesMatch (c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

TEST_F (TimelinePlayback, TheAudioThreadNeverTouchesTheHeapOrAReferenceCount)
{
    // The three clips differ on purpose: the current clip with a changing blend, a mono original
    // with a stereo result at blend 0, and a clip without a result. The last ends at sample
    // 108200, so the final blocks of each round find no clip.
    auto& live = clip (0, 44100, constantAudio (2, 44100, 0.2f), constantAudio (2, 44100, -0.5f), 0.3f);
    timeline.setCurrentClip (&live);
    clip (44100, 44100, constantAudio (1, 44100, 0.1f), constantAudio (2, 44100, 0.6f), 0.0f);
    clip (2 * 44100, 20000, constantAudio (2, 30000, 0.4f), nullptr);

    juce::AudioBuffer<float> block (2, 512);
    juce::AudioPlayHead::PositionInfo position;
    size_t heapCalls = 0;
    bool countsMoved = false;
    for (int round = 0; round < 3; ++round)
    {
        // A new plan between blocks: the audio thread takes it over without the heap.
        live.blend = round * 0.4f;
        timeline.rebuildPlaybackPlan();
        processor.playhead.liveBlend = 1.0f - round * 0.3f;
        // Taken after the rebuild, because building a plan may itself copy the shared pointer. The
        // heap counter starts after it as well, so that work is not charged to the audio side.
        const auto uses = live.processed.use_count();
        const test::ScopedAllocationCount count;
        for (int64_t at = 0; at < 3 * 44100; at += 512)
        {
            block.clear();
            position.setTimeInSamples (at);
            timeline.renderPlayback (block, position);
            timeline.renderTimeline (block, at, 0.5f, round == 2);
        }
        heapCalls += count.allocations() + count.deallocations();
        countsMoved = countsMoved || live.processed.use_count() != uses;
    }
    EXPECT_EQ (heapCalls, 0u);
    EXPECT_FALSE (countsMoved) << "the plan's buffers are used by reference";
}

TEST_F (TimelinePlayback, AReplacedPlansAudioIsFreedOnTheMessageThread)
{
    // The deleters refer to these locals, while the timeline belongs to the fixture and outlives
    // them. Every tracked buffer must therefore be freed before the test body ends. The mutex is
    // there because a deleter might run on either thread.
    std::mutex lock;
    std::vector<std::thread::id> freedOn;
    const auto tracked = [&] (float value) {
        auto* buffer = new juce::AudioBuffer<float> (2, 44100);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer->getWritePointer (c), value, 44100);
        return SharedAudio (buffer, [&] (juce::AudioBuffer<float>* b) {
            const std::lock_guard<std::mutex> guard (lock);
            freedOn.push_back (std::this_thread::get_id());
            delete b;
        });
    };

    auto& played = clip (0, 44100, tracked (0.2f), tracked (0.5f));
    timeline.rebuildPlaybackPlan();

    std::atomic<bool> done { false };
    size_t audioHeapCalls = 0;
    std::thread audio ([&] {
        const test::ScopedAllocationCount count;
        juce::AudioBuffer<float> block (2, 256);
        juce::AudioPlayHead::PositionInfo position;
        int64_t at = 0;
        // Both paths keep rendering while plans are replaced. The position wraps at 44100, so each
        // block starts inside the clip.
        while (! done.load())
        {
            position.setTimeInSamples (at);
            timeline.renderPlayback (block, position);
            timeline.renderTimeline (block, at, 1.0f, false);
            at = (at + 256) % 44100;
        }
        audioHeapCalls = count.allocations() + count.deallocations();
    });

    for (int i = 0; i < 300; ++i)
    {
        {
            // The assignments drop the clip's own references, but a plan that still holds the old
            // buffers keeps them alive. Their last reference has to go on this thread; if the
            // audio thread released it, the deleter would record that thread's id.
            const juce::ScopedLock guard (processor.lock);
            played.original = tracked (0.001f * i);
            played.processed = tracked (-0.001f * i);
        }
        timeline.rebuildPlaybackPlan();
        std::this_thread::sleep_for (std::chrono::microseconds (50));
    }
    done.store (true);
    audio.join();
    EXPECT_EQ (audioHeapCalls, 0u);

    // Cycle every slot, this thread reading, so the last tracked buffers go too.
    played.original = played.processed = nullptr;
    // Must come after the join: this thread now renders in the audio thread's place, so each new
    // plan is taken up and an older one can be replaced.
    for (int i = 0; i < 3; ++i)
    {
        timeline.rebuildPlaybackPlan();
        juce::AudioBuffer<float> block (2, 16);
        timeline.renderTimeline (block, 0, 1.0f, false);
    }

    const auto messageThread = std::this_thread::get_id();
    const std::lock_guard<std::mutex> guard (lock);
    // Two buffers at the start and two in each of 300 rounds make 2 + 600 = 602, so a lower count
    // means that some buffer is still held.
    EXPECT_EQ (freedOn.size(), 602u);
    for (const auto& thread : freedOn)
        ASSERT_EQ (thread, messageThread);
}
} // namespace
} // namespace qorm
