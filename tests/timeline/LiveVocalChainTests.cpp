/*
 * Prepares a LiveVocalChain, feeds it blocks and reads the result from its own work buffer, where
 * getCount says how many samples are valid. The tests cover the fade when monitoring starts,
 * cleaning of the input, the block limit, and the clearing of effect tails on a stop. State runs
 * on between blocks, so several tests first send a block to get past the fade or to fill the
 * reverb. The last one mixes the chain with a playback lane and a limiter, and counts heap use.
 */
#include "tests/support/AllocationCounter.h"
#include "tests/timeline/ToneFixtures.h"
#include "timeline/LiveVocalChain.h"
#include "timeline/PeakLimiter.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;
using namespace qorm::test;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
// With amount zero the corrector adds no delay, so output sample i can be compared directly with
// input sample i.
const LivePitchSettings noCorrection { 0.0f, 0, 0 };

VocalLaneSettings wetLane()
{
    VocalLaneSettings s;
    s.reverb = 0.6f;
    s.delay = 0.5f;
    s.note = 3;
    s.feedback = 0.5f;
    s.decay = 4.0f;
    return s;
}
} // namespace

TEST (LiveVocalChain, FadesTheMonitoredInputInOver5ms)
{
    LiveVocalChain chain;
    chain.prepare (48000.0, 512, {});
    chain.process (constantBuffer (1, 512, 0.5f), true, {}, noCorrection);
    ASSERT_EQ (chain.getCount(), 512);

    const auto& work = chain.getWork();
    // 5 ms at 48000 Hz is 240 samples, and sample i has the gain (i + 1) / 240: sample 119 is at
    // one half and reads 0.25. Both channels carry the mono input.
    for (int i = 0; i < 240; ++i)
    {
        ASSERT_NEAR (work.getSample (0, i), 0.5f * (float) (i + 1) / 240.0f, 1e-6f) << i;
        ASSERT_EQ (work.getSample (1, i), work.getSample (0, i));
    }
    // Begins at 239, the last sample of the fade, where the gain is already exactly 1.
    for (int i = 239; i < 512; ++i)
        ASSERT_EQ (work.getSample (0, i), 0.5f);

    // Still on: no new fade.
    chain.process (constantBuffer (1, 64, 0.25f), true, {}, noCorrection);
    EXPECT_EQ (chain.getWork().getSample (0, 0), 0.25f);
}

TEST (LiveVocalChain, CleansItsInputAndHearsOnlyTheFirstChannel)
{
    LiveVocalChain chain;
    chain.prepare (48000.0, 512, {});
    chain.process (constantBuffer (1, 512, 0.0f), true, {}, noCorrection);   // past the fade-in

    juce::AudioBuffer<float> input (2, 4);
    const float first[] = { 20.0f, -20.0f, notANumber, std::numeric_limits<float>::infinity() };
    for (int i = 0; i < 4; ++i)
    {
        input.setSample (0, i, first[i]);
        input.setSample (1, i, 0.9f);
    }
    chain.process (input, true, {}, noCorrection);
    // Finite values are clamped to 8, but infinity gives 0 like NaN. The 0.9 of the second channel
    // must not appear anywhere.
    const float expected[] = { 8.0f, -8.0f, 0.0f, 0.0f };
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (chain.getWork().getSample (c, i), expected[i]) << c << " " << i;

    // With effects and correction on, a stereo input sounds exactly like its first channel.
    const auto voice = sawTone (hzOf (57.4), 0.5, 48000.0);
    auto stereo = juce::AudioBuffer<float> (2, voice.getNumSamples());
    stereo.copyFrom (0, 0, voice, 0, 0, voice.getNumSamples());
    // Loud noise on the second channel, so the smallest leak into the correction or the effects
    // would break the exact comparison below.
    stereo.copyFrom (1, 0, noise (0.5, 48000.0, 1, 0.9f, 3), 0, 0, voice.getNumSamples());
    LiveVocalChain a, b;
    a.prepare (48000.0, 512, wetLane());
    b.prepare (48000.0, 512, wetLane());
    const LivePitchSettings tune { 1.0f, 9, 1 };
    // Whole blocks only: of the 24000 samples, 46 blocks are used and the last 448 are left out.
    for (int at = 0; at + 512 <= voice.getNumSamples(); at += 512)
    {
        // This constructor refers to the samples without copying and wants non-const pointers; the
        // cast holds because the block itself is const and is only read.
        const juce::AudioBuffer<float> monoBlock (const_cast<float* const*> (voice.getArrayOfReadPointers()), 1, at, 512);
        const juce::AudioBuffer<float> stereoBlock (const_cast<float* const*> (stereo.getArrayOfReadPointers()), 2, at, 512);
        a.process (monoBlock, true, wetLane(), tune);
        b.process (stereoBlock, true, wetLane(), tune);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (a.getWork().getSample (c, i), b.getWork().getSample (c, i));
    }
}

TEST (LiveVocalChain, CutsABlockAtItsCapacity)
{
    LiveVocalChain chain;
    chain.prepare (48000.0, 512, {});
    // The capacity does not drop to the prepared block size of 512: 65536 is the least, so the
    // 70000 samples below lose their last 4464.
    EXPECT_EQ (chain.getCapacity(), 65536);
    chain.process (constantBuffer (1, 70000, 0.5f), true, {}, noCorrection);
    EXPECT_EQ (chain.getCount(), 65536);

    // A larger prepared block raises the capacity, and the same 70000 samples now fit whole.
    chain.prepare (48000.0, 100000, {});
    EXPECT_EQ (chain.getCapacity(), 100000);
    chain.process (constantBuffer (1, 70000, 0.5f), true, {}, noCorrection);
    EXPECT_EQ (chain.getCount(), 70000);

    // Without input channels the chain runs on silence.
    chain.process (juce::AudioBuffer<float> (0, 256), true, {}, noCorrection);
    EXPECT_EQ (chain.getCount(), 256);
    EXPECT_EQ (chain.getWork().getMagnitude (0, 256), 0.0f);
    EXPECT_TRUE (chain.isActive());

    // Unprepared, it produces nothing.
    LiveVocalChain unprepared;
    unprepared.process (constantBuffer (1, 64, 0.5f), true, {}, noCorrection);
    EXPECT_EQ (unprepared.getCount(), 0);
    EXPECT_FALSE (unprepared.isActive());
}

TEST (LiveVocalChain, StoppingCutsTheEffectsAndStartingAgainBeginsFromSilence)
{
    // Full reverb and a long decay keep the tail well above silence at the moment of the stop.
    const auto lane = [] { auto s = wetLane(); s.reverb = 1.0f; s.decay = 8.0f; return s; }();
    const auto singing = noise (1.0, 48000.0, 1, 0.7f, 12);
    const juce::AudioBuffer<float> silence = constantBuffer (1, 4096, 0.0f);

    for (const auto how : { 0, 1 })   // a disabled block, or stop
    {
        LiveVocalChain chain;
        chain.prepare (48000.0, 4096, lane);
        for (int at = 0; at + 4096 <= singing.getNumSamples(); at += 4096)
            chain.process (juce::AudioBuffer<float> (const_cast<float* const*> (singing.getArrayOfReadPointers()), 1, at, 4096),
                           true, lane, noCorrection);

        // Still monitoring: the reverb rings over silence.
        chain.process (silence, true, lane, noCorrection);
        // Proves that there is a tail to cut. Without it, the silence expected after the restart
        // would show nothing.
        EXPECT_GT (chain.getWork().getMagnitude (0, 4096), 0.001f);

        if (how == 0)
            chain.process (silence, false, lane, noCorrection);
        else
            chain.stop (lane);
        EXPECT_EQ (chain.getCount(), 0);
        EXPECT_FALSE (chain.isActive());

        chain.process (silence, true, lane, noCorrection);
        EXPECT_EQ (chain.getCount(), 4096);
        // Exactly zero on both channels: the stored tail has to be cleared, since merely muting it
        // would let it return with the next enabled block.
        EXPECT_EQ (chain.getWork().getMagnitude (0, 4096), 0.0f);
        EXPECT_EQ (chain.getWork().getMagnitude (1, 4096), 0.0f);
    }
}

//==============================================================================
namespace
{
struct RealtimeCase
{
    double rate;
    int block;
};

void PrintTo (const RealtimeCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.block << " samples"; }
} // namespace

class LiveVocalChainRealtime : public ::testing::TestWithParam<RealtimeCase>
{
};

// Monitoring with correction, reverb and delay on, switched off and on, settings
// changing, the playback lane ringing out and the limiter after both: no block may
// touch the heap, and the output stays finite.
TEST_P (LiveVocalChainRealtime, ProcessingNeverTouchesTheHeap)
{
    const auto [rate, block] = GetParam();
    // Fewer rounds for the largest blocks, which keeps the run time down while still passing
    // through the changes of settings.
    const auto blocks = block >= 4096 ? 1000 : 2000;

    LiveVocalChain chain;
    VocalLaneEffects playbackLane;
    PeakLimiter limiter;
    auto lane = wetLane();
    chain.prepare (rate, block, lane);
    playbackLane.prepare (rate, lane);
    limiter.prepare (rate);
    juce::AudioBuffer<float> input (2, block), output (2, block);
    // The period in samples. The phase is never reset between blocks, so the sawtooth has no jump
    // at block edges, even with blocks of one sample.
    const auto period = rate / hzOf (57.3);
    double phase = 0.0;
    juce::Random random (5);
    bool finite = true;

    size_t allocations = 0, deallocations = 0;
    {
        // Everything that may allocate was built before this point. The counts are read while the
        // counter is alive, and the expectations wait until after the scope, because the test
        // framework may allocate itself.
        const ScopedAllocationCount count;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i, phase += 1.0)
            {
                const auto x = (float) (0.4 * (2.0 * std::fmod (phase / period, 1.0) - 1.0));
                // Blocks 13, 110, 207 and so on carry nothing but NaN in the first channel.
                input.setSample (0, i, b % 97 == 13 ? notANumber : x + 0.01f * random.nextFloat());
                input.setSample (1, i, random.nextFloat());
            }
            // A single change of lane settings in mid-run, at block 666 of 2000 or 333 of 1000,
            // must reuse the memory taken in prepare.
            if (b == blocks / 3)
            {
                lane.decay = 7.0f;
                lane.tempo = 96.0f;
                lane.note = 6;
            }
            // On for 450 blocks, then off for 150: blocks 450 to 599 are the first pause.
            const bool monitoring = (b / 150) % 4 != 3;
            chain.process (input, monitoring, lane, { 1.0f, (b / 200) % 12, (b / 300) % 3 });

            output.clear();
            // The NaN blocks go into the mix as well, so the finite check also covers the lane and
            // the limiter that follow.
            output.copyFrom (0, 0, input, 0, 0, block);
            playbackLane.process (output, lane, b < blocks / 2 ? block : 0);
            // With monitoring off the count is 0, so nothing is added and no old samples are
            // heard.
            for (int c = 0; c < 2; ++c)
                output.addFrom (c, 0, chain.getWork(), c, 0, std::min (block, chain.getCount()));
            limiter.process (output);

            // Falls in both states: block 499 is in a pause, block 999 is while monitoring.
            if (b % 500 == 499)
                chain.stop (lane);

            // Gathers the outcome in one flag, because an assertion failing here could allocate
            // inside the counted scope. The limit of 0.9 also checks that the limiter holds the
            // sum down.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    finite = finite && std::isfinite (output.getSample (c, i)) && std::abs (output.getSample (c, i)) < 0.9f;
        }
        allocations = count.allocations();
        deallocations = count.deallocations();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (deallocations, 0u);
    EXPECT_TRUE (finite);
}

// Every rate is paired with blocks from 1 to 4096 samples. The rate is cast to int for the name,
// since the decimal point of a double is not allowed in a test name.
INSTANTIATE_TEST_SUITE_P (, LiveVocalChainRealtime,
                          ::testing::Values (RealtimeCase { 44100.0, 1 }, RealtimeCase { 44100.0, 64 }, RealtimeCase { 44100.0, 512 },
                                             RealtimeCase { 44100.0, 4096 }, RealtimeCase { 48000.0, 1 }, RealtimeCase { 48000.0, 64 },
                                             RealtimeCase { 48000.0, 512 }, RealtimeCase { 48000.0, 4096 }, RealtimeCase { 96000.0, 1 },
                                             RealtimeCase { 96000.0, 64 }, RealtimeCase { 96000.0, 512 }, RealtimeCase { 96000.0, 4096 }),
                          [] (const auto& info) { return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.block); });
