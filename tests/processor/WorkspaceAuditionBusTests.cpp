/*
 * A WorkspaceAuditionBus is driven from both of its sides: prepare, start, seek, setGain and stop
 * as the controlling thread would call them, and render as the audio callback would. prepare has
 * to come first because start accepts only buffers at the prepared rate; each successful render
 * then moves the position that getStatus reports in seconds. A numeric key stands for the owner of
 * an item and a string names the item, and calls under another key must not affect it. Many tests
 * use a rate of 1000, so 100 samples are 0.1 seconds.
 */
#include "processor/WorkspaceAuditionBus.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
// Each channel is constant at scale times its number counted from one, so a stereo buffer holds 1
// and 2. A swapped or missing channel therefore shows in a single sample.
WorkspaceAuditionBus::SharedBuffer ramp (int channels, int length, float scale = 1.0f)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer->setSample (c, i, scale * (float) (c + 1));
    return buffer;
}

// A missing property reads as -1, so it cannot pass for an expected zero.
double number (const juce::var& status, const char* key) { return (double) status.getProperty (key, -1.0); }

TEST (WorkspaceAuditionBus, PlaysAnItemToItsEndAndReportsStatus)
{
    WorkspaceAuditionBus bus;
    bus.prepare (48000.0);
    ASSERT_TRUE (bus.start (7, "demo", ramp (2, 1000), 48000.0, 0.5f, 0.0, true));

    juce::AudioBuffer<float> out (2, 512);
    ASSERT_TRUE (bus.render (out, 48000.0, true, false));
    // Gain 0.5 turns the channel values 1 and 2 into 0.5 and 1.0.
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.5f);
    EXPECT_FLOAT_EQ (out.getSample (1, 511), 1.0f);

    auto status = bus.getStatus (7);
    EXPECT_EQ (status["id"].toString(), "demo");
    EXPECT_TRUE ((bool) status["playing"]);
    EXPECT_DOUBLE_EQ (number (status, "positionSeconds"), 512 / 48000.0);
    EXPECT_DOUBLE_EQ (number (status, "durationSeconds"), 1000 / 48000.0);

    ASSERT_TRUE (bus.render (out, 48000.0, true, false));   // the last 488 samples
    EXPECT_FLOAT_EQ (out.getSample (0, 487), 0.5f);
    // This sample still held 0.5 from the first block, so the zero shows that render clears the
    // rest of a block after the item ends.
    EXPECT_FLOAT_EQ (out.getSample (0, 488), 0.0f);
    // The item counts as ended as soon as its last sample is rendered; only the next render
    // returns false.
    EXPECT_FALSE ((bool) bus.getStatus (7)["playing"]);
    EXPECT_FALSE (bus.render (out, 48000.0, true, false));   // ended

    // Another key sees nothing.
    status = bus.getStatus (8);
    EXPECT_EQ (status["id"].toString(), "");
    EXPECT_FALSE ((bool) status["playing"]);
    EXPECT_EQ (number (status, "positionSeconds"), 0.0);
    EXPECT_EQ (number (status, "durationSeconds"), 0.0);
}

TEST (WorkspaceAuditionBus, RefusesItemsAtAnotherRateOrWithoutAFiniteStart)
{
    WorkspaceAuditionBus bus;
    bus.prepare (48000.0);
    auto buffer = ramp (1, 100);
    // The weak pointer shows whether the bus kept the refused buffer. It must have expired once
    // start returns, since the only reference was moved into the call.
    std::weak_ptr<juce::AudioBuffer<float>> watch = buffer;
    EXPECT_FALSE (bus.start (1, "x", std::move (buffer), 44100.0, 1.0f, 0.0, true));
    EXPECT_TRUE (watch.expired());
    EXPECT_FALSE (bus.start (1, "x", ramp (1, 100), 48000.0, 1.0f, std::nan (""), true));
    // A refused start leaves no item behind for the key.
    EXPECT_EQ (bus.getStatus (1)["id"].toString(), "");
}

TEST (WorkspaceAuditionBus, StartBeyondTheEndIsStoppedAtTheEnd)
{
    // The first start lies past the 0.5 seconds of the item. The second, multiplied by the rate,
    // would not fit an integer sample index, so the limit has to apply before the conversion. Both
    // are accepted, but rest at the end instead of playing.
    for (const double seconds : { 2.0, 1.0e30 })
    {
        WorkspaceAuditionBus bus;
        bus.prepare (1000.0);
        ASSERT_TRUE (bus.start (1, "x", ramp (1, 500), 1000.0, 1.0f, seconds, true));
        const auto status = bus.getStatus (1);
        EXPECT_FALSE ((bool) status["playing"]) << seconds;
        EXPECT_DOUBLE_EQ (number (status, "positionSeconds"), 0.5) << seconds;
        EXPECT_DOUBLE_EQ (number (status, "durationSeconds"), 0.5);
        juce::AudioBuffer<float> out (1, 64);
        EXPECT_FALSE (bus.render (out, 1000.0, true, false)) << seconds;
    }
}

TEST (WorkspaceAuditionBus, StereoIntoMonoSumsAtHalfGain)
{
    WorkspaceAuditionBus bus;
    bus.prepare (48000.0);
    ASSERT_TRUE (bus.start (1, "x", ramp (2, 64), 48000.0, 0.5f, 0.0, true));
    juce::AudioBuffer<float> out (1, 64);
    out.clear();
    ASSERT_TRUE (bus.render (out, 48000.0, true, false));
    // Each source channel gets half of the 0.5 gain, so the values 1 and 2 give 0.25 + 0.5 = 0.75.
    EXPECT_FLOAT_EQ (out.getSample (0, 10), 1.0f * 0.25f + 2.0f * 0.25f);
}

TEST (WorkspaceAuditionBus, KeepExistingAddsToTheOutput)
{
    WorkspaceAuditionBus bus;
    bus.prepare (48000.0);
    ASSERT_TRUE (bus.start (1, "x", ramp (1, 64), 48000.0, 1.0f, 0.0, true));
    juce::AudioBuffer<float> out (1, 64);
    juce::FloatVectorOperations::fill (out.getWritePointer (0), 0.25f, 64);
    // The last argument chooses adding over replacing: 0.25 already in the output plus 1.0 from
    // the item gives 1.25.
    ASSERT_TRUE (bus.render (out, 48000.0, true, true));
    EXPECT_FLOAT_EQ (out.getSample (0, 3), 1.25f);
}

TEST (WorkspaceAuditionBus, AGainChangeUnderTheItemsKeyIsHeardFromTheNextBlockWithoutAJump)
{
    WorkspaceAuditionBus bus;
    bus.prepare (1000.0);
    ASSERT_TRUE (bus.start (7, "demo", ramp (1, 1000), 1000.0, 0.25f, 0.0, true));
    juce::AudioBuffer<float> out (1, 100);
    ASSERT_TRUE (bus.render (out, 1000.0, true, false));
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.25f);

    // The rows share one bus and build on each other. The first two gains are ignored, so the 0.25
    // from start is still heard; the last two take effect.
    const struct { uint64_t key; float gain, heard; } cases[] = {
        { 8, 0.5f, 0.25f },              // another owner's volume
        { 7, std::nanf (""), 0.25f },
        { 7, 1.0f, 1.0f },
        { 7, 0.0f, 0.0f },
    };
    int position = 100;
    for (const auto& c : cases)
    {
        bus.setGain (c.key, c.gain);
        ASSERT_TRUE (bus.render (out, 1000.0, true, false));
        // Sample 50 is read rather than the first, since the gain may still be gliding at the
        // start of the block; it has to reach its target by here.
        EXPECT_FLOAT_EQ (out.getSample (0, 50), c.heard) << c.key << " " << c.gain;
        position += 100;
        // The position grows by 100 a block, even for ignored gains and at gain zero, so a gain
        // change neither restarts nor pauses the item.
        EXPECT_EQ (bus.getAudioPosition(), position) << "the item plays on from where it was";
    }
}

TEST (WorkspaceAuditionBus, StopSeekAndNameMatching)
{
    WorkspaceAuditionBus bus;
    bus.prepare (1000.0);
    ASSERT_TRUE (bus.start (3, "take", ramp (1, 2000), 1000.0, 1.0f, 0.0, true));
    juce::AudioBuffer<float> out (1, 100);
    bus.render (out, 1000.0, true, false);

    // seek and stop treat an empty name differently: here it matches nothing and the position
    // stays at 0.1.
    bus.seek (3, "", 1.0);   // the name must match exactly
    EXPECT_DOUBLE_EQ (number (bus.getStatus (3), "positionSeconds"), 0.1);
    bus.seek (3, "take", 1.5);
    EXPECT_DOUBLE_EQ (number (bus.getStatus (3), "positionSeconds"), 1.5);
    // A target past the end is limited to the item's length, 2000 samples or 2.0 seconds.
    bus.seek (3, "take", 99.0);
    EXPECT_DOUBLE_EQ (number (bus.getStatus (3), "positionSeconds"), 2.0);
    // Seeking to the end did not finish the item for good: after moving back it still reports
    // playing below.
    bus.seek (3, "take", 0.25);

    bus.stop (3, "other");
    EXPECT_TRUE ((bool) bus.getStatus (3)["playing"]);
    bus.stop (3, "");   // an empty name stops any item of the key
    const auto status = bus.getStatus (3);
    EXPECT_FALSE ((bool) status["playing"]);
    // Stopping keeps the position, so the last seek is still reported.
    EXPECT_DOUBLE_EQ (number (status, "positionSeconds"), 0.25);
    EXPECT_FALSE (bus.render (out, 1000.0, true, false));
}

TEST (WorkspaceAuditionBus, RateChangeStopsButKeepsThePosition)
{
    WorkspaceAuditionBus bus;
    bus.prepare (1000.0);
    ASSERT_TRUE (bus.start (1, "x", ramp (1, 2000), 1000.0, 1.0f, 0.0, true));
    juce::AudioBuffer<float> out (1, 300);
    bus.render (out, 1000.0, true, false);
    bus.prepare (1000.0);   // same rate: keeps playing from where audio got to
    EXPECT_TRUE ((bool) bus.getStatus (1)["playing"]);
    EXPECT_TRUE (bus.render (out, 1000.0, true, false));
    // Two blocks of 300 samples make 600, so preparing again at the same rate did not rewind.
    EXPECT_DOUBLE_EQ (number (bus.getStatus (1), "positionSeconds"), 0.6);

    bus.prepare (2000.0);
    const auto status = bus.getStatus (1);
    EXPECT_FALSE ((bool) status["playing"]);
    // The position is kept as a sample count: 600 samples were 0.6 seconds at the old rate and are
    // 0.3 at the new one.
    EXPECT_DOUBLE_EQ (number (status, "positionSeconds"), 600 / 2000.0);
}

TEST (WorkspaceAuditionBus, SilentWhileSuppressedDisabledOrAtAnotherOutputRate)
{
    WorkspaceAuditionBus bus;
    bus.prepare (48000.0);
    ASSERT_TRUE (bus.start (5, "x", ramp (1, 4800), 48000.0, 1.0f, 0.0, true));
    juce::AudioBuffer<float> out (1, 64);
    // Both refusals apply to the single block and leave the item loaded.
    EXPECT_FALSE (bus.render (out, 48000.0, false, false));
    EXPECT_FALSE (bus.render (out, 44100.0, true, false));

    bus.suppressKey (5);
    // Suppressing a key silences its item at the next render and makes its status report not
    // playing.
    EXPECT_FALSE (bus.render (out, 48000.0, true, false));
    EXPECT_FALSE ((bool) bus.getStatus (5)["playing"]);

    // A new start lifts the suppression.
    ASSERT_TRUE (bus.start (5, "x", ramp (1, 4800), 48000.0, 1.0f, 0.0, true));
    EXPECT_TRUE (bus.render (out, 48000.0, true, false));
}

TEST (WorkspaceAuditionBus, RenderNeverTouchesTheHeapAndDropsNoBufferOnTheAudioThread)
{
    WorkspaceAuditionBus bus;
    bus.prepare (48000.0);
    juce::AudioBuffer<float> out (2, 256);
    for (int item = 0; item < 4; ++item)
    {
        // Each start replaces an item still playing, since 50 blocks of 256 use 12800 of its 48000
        // samples. The old buffer has to be released somewhere other than in render.
        ASSERT_TRUE (bus.start ((uint64_t) item, "x", ramp (2, 48000), 48000.0, 0.3f, 0.0, true));
        // Counting begins after start, whose own allocations are allowed.
        test::ScopedAllocationCount count;
        for (int block = 0; block < 50; ++block)
            bus.render (out, 48000.0, true, false);
        EXPECT_EQ (count.allocations(), 0u);
        EXPECT_EQ (count.deallocations(), 0u);
    }
}

// Two threads use the bus at once, so render can meet an item being replaced, stopped or queried.
TEST (WorkspaceAuditionBus, AudioThreadRendersWhileTheMessageThreadRestarts)
{
    WorkspaceAuditionBus bus;
    bus.prepare (48000.0);
    std::atomic<bool> done { false };
    std::atomic<bool> finite { true };
    // The items hold 0.25 and 0.5 at gain 1, so a sample above 1 or a non-finite one did not come
    // from them. The thread only sets a flag, which is checked after it has joined.
    std::thread audio ([&] {
        juce::AudioBuffer<float> out (2, 128);
        while (! done.load())
        {
            bus.render (out, 48000.0, true, false);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    if (! std::isfinite (out.getSample (c, i)) || std::abs (out.getSample (c, i)) > 1.0f)
                        finite = false;
        }
    });
    for (int n = 0; n < 2000; ++n)
    {
        // Lengths run from 256 to 755 samples, two to six blocks of 128, so items can also end
        // while the other thread restarts them. The keys cycle through 0, 1 and 2.
        bus.start ((uint64_t) (n % 3), "item", ramp (2, 256 + n % 500, 0.25f), 48000.0, 1.0f, 0.0, true);
        if (n % 7 == 0)
            bus.stop ((uint64_t) (n % 3), "");
        bus.getStatus ((uint64_t) (n % 3));
    }
    // The flag must be set before join, or the audio loop would never end.
    done = true;
    audio.join();
    EXPECT_TRUE (finite.load());
}
} // namespace
} // namespace qorm
