/*
 * Runs real renders on the worker thread and polls for them from the test thread. A request copies
 * the audio in and returns a generation, and the finished render waits in a slot until it is
 * taken, carrying that same generation. The tests compare the two numbers to show which request a
 * result belongs to. The sleeps place a call before, during or after a render, so their lengths
 * are part of what each test covers.
 */
#include "tests/timeline/ToneFixtures.h"
#include "timeline/SourceTuning.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace qorm;
using namespace qorm::test;

namespace
{
const SourceTuningSettings tuneToC { 1.0f, 0, "maj" };

// Polls every 5 ms, and a found result leaves the worker with the call. After 60 seconds it gives
// up with an empty optional, so a stuck worker fails the caller's assertion and does not hang the
// run.
std::optional<SourceTuning::Result> waitForResult (SourceTuning& worker, double seconds = 60.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (auto result = worker.takeResult())
            return result;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return std::nullopt;
}

// Compares channel 0 bit for bit with no tolerance, so both renders must have taken the same
// arithmetic path. The shape is checked first, which keeps memcmp inside both buffers.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    return a.getNumChannels() == b.getNumChannels() && a.getNumSamples() == b.getNumSamples()
           && std::memcmp (a.getReadPointer (0), b.getReadPointer (0), sizeof (float) * (size_t) a.getNumSamples()) == 0;
}
} // namespace

TEST (SourceTuningWorker, DeliversTheNewestRequestOnceAndDropsSupersededWork)
{
    constexpr double rate = 48000.0;
    const auto longTake = sawTone (hzOf (61.3), 20.0, rate, 0.4);
    const auto shortTake = sawTone (hzOf (62.6), 0.5, rate, 0.4);

    SourceTuning worker;
    const auto first = worker.request (longTake, rate, tuneToC);
    std::this_thread::sleep_for (std::chrono::milliseconds (20));   // let the long render start
    // A separate copy, because it is wiped right after the request while shortTake must survive
    // for the direct render below.
    auto changing = shortTake;
    const auto second = worker.request (changing, rate, tuneToC);
    changing.clear();   // the worker rendered its own copy
    EXPECT_GT (second, first);

    const auto result = waitForResult (worker);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->generation, second);
    ASSERT_NE (result->tuned, nullptr);
    // The callback answers true at each check, so this render runs to its end on the test thread
    // and gives the reference for the worker's output.
    const auto direct = SourceTuning::render (shortTake, rate, tuneToC, [] { return true; });
    EXPECT_TRUE (sameAudio (*result->tuned, *direct));

    // Taken once; the superseded long render never stores anything.
    EXPECT_FALSE (worker.takeResult().has_value());
    // Gives the superseded long render time to store a late result, which the take straight after
    // the first one could miss.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_FALSE (worker.takeResult().has_value());
}

TEST (SourceTuningWorker, RefusedInputEndsAsAnEmptyResultOfItsGeneration)
{
    SourceTuning worker;
    // Three channels are the refused input. The refusal still has to arrive as a result, or a
    // caller could not tell it from a render that is still running.
    const auto generation = worker.request (juce::AudioBuffer<float> (3, 4800), 48000.0, tuneToC);
    const auto result = waitForResult (worker);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->generation, generation);
    EXPECT_EQ (result->tuned, nullptr);
}

TEST (SourceTuningWorker, CancelLeavesBothSlotsEmpty)
{
    constexpr double rate = 48000.0;
    SourceTuning worker;
    worker.request (sawTone (hzOf (61.3), 1.0, rate), rate, tuneToC);
    // Taking this result empties the slot, so anything found after the cancel would come from the
    // two requests below.
    ASSERT_TRUE (waitForResult (worker).has_value());

    // A finished result, a pending request and a running render all go.
    worker.request (sawTone (hzOf (61.3), 0.5, rate), rate, tuneToC);
    // Time for the shorter render to get going or finish before the longer request replaces it.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    worker.request (sawTone (hzOf (61.3), 4.0, rate), rate, tuneToC);
    worker.cancel();
    EXPECT_FALSE (worker.takeResult().has_value());
    // A render that ignored the cancel could still store its result in this window.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_FALSE (worker.takeResult().has_value());

    // And the worker still serves the next request.
    const auto next = worker.request (sawTone (hzOf (61.3), 0.3, rate), rate, tuneToC);
    const auto result = waitForResult (worker);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->generation, next);
}

TEST (SourceTuningWorker, DestroyingItMidRenderReturnsLongBeforeTheRenderWouldEnd)
{
    // About 9 minutes at 48 kHz, a render of several seconds here and of minutes
    // under a sanitizer; the worker must stop at its next check, in analysis or in
    // the stretcher.
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> take (1, 25165824);
    const auto cycle = sawTone (hzOf (61.3), 1.0, rate, 0.4);
    // The last copy is cut to what is left. With 48000 samples a cycle that is 524 whole copies
    // and a final one of 13824.
    for (int at = 0; at < take.getNumSamples(); at += cycle.getNumSamples())
        take.copyFrom (0, at, cycle, 0, 0, std::min (cycle.getNumSamples(), take.getNumSamples() - at));

    // Two waits, so that the destructor meets the render at an early and at a later stage.
    for (const auto waitMs : { 100, 1500 })
    {
        auto worker = std::make_unique<SourceTuning>();
        worker->request (take, rate, tuneToC);
        std::this_thread::sleep_for (std::chrono::milliseconds (waitMs));
        // Shows that no result is stored yet. With a finished render the timing below would prove
        // nothing.
        EXPECT_FALSE (worker->takeResult().has_value());

        const auto before = std::chrono::steady_clock::now();
        worker.reset();
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - before).count();
        EXPECT_LT (seconds, 3.0) << "after " << waitMs << " ms";
    }
}

// Requests, cancels and takes from the owner's thread racing the worker's renders;
// run under ThreadSanitizer it shows the slots and the generation are shared safely.
TEST (SourceTuningWorker, RequestsCancelsAndTakesRaceRendersSafely)
{
    // The low rate and short takes keep renders brief, so many can finish within the 300 steps.
    constexpr double rate = 8000.0;
    std::vector<juce::AudioBuffer<float>> takes;
    for (int i = 0; i < 4; ++i)
        takes.push_back (sawTone (hzOf (60.0 + 0.7 * i), 0.2 + 0.1 * i, rate, 0.3));

    SourceTuning worker;
    // A fixed seed repeats the same choices on each run. Only the thread timing varies.
    juce::Random random (99);
    uint64_t newest = 0;
    bool cancelled = false;
    for (int step = 0; step < 300; ++step)
    {
        switch (random.nextInt (4))
        {
            case 0:
            case 1:
                newest = worker.request (takes[(size_t) random.nextInt (4)], rate, { random.nextFloat(), random.nextInt (12), "min" });
                cancelled = false;
                break;
            case 2:
                worker.cancel();
                cancelled = true;
                break;
            default:
                if (const auto result = worker.takeResult())
                {
                    // After a cancel nothing may surface until the next request, and after a newer
                    // request no older generation may.
                    EXPECT_FALSE (cancelled);
                    EXPECT_EQ (result->generation, newest);
                }
                break;
        }
        // About one step in eight pauses for 0 to 3 ms, which lets some renders finish between
        // calls.
        if (random.nextInt (8) == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (random.nextInt (4)));
    }

    // A last request must still complete, which shows that the race left the worker neither stuck
    // nor cancelled.
    const auto last = worker.request (takes[0], rate, tuneToC);
    const auto result = waitForResult (worker);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->generation, last);
    ASSERT_NE (result->tuned, nullptr);
    EXPECT_EQ (result->tuned->getNumSamples(), takes[0].getNumSamples());
}
