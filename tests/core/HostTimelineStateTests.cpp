/*
 * Checks a state that one thread publishes and others read, guarded by a counter that is odd while
 * a write is open; a read that cannot get a whole snapshot comes back empty. To notice a torn
 * copy, selfChecking() derives the fields from one number and isWhole() recomputes them from
 * timeInSamples. The probe holds a write open on a single thread, and the concurrent test repeats
 * the check under real load. The last test covers the step before publishing, where
 * makeHostTimelineSnapshot turns a host's position into a snapshot.
 */
#include "core/HostTimelineState.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace qorm
{
// Holds the counter odd, as a writer preempted between its two increments would.
struct HostTimelineStateProbe
{
    static void beginPublication (HostTimelineState& s) { s.sequence.fetch_add (1); }
    // The second increment makes the counter even again. Neither call touches the stored snapshot,
    // so it becomes readable as it was; the calls have to come in pairs.
    static void endPublication (HostTimelineState& s) { s.sequence.fetch_add (1); }
};
} // namespace qorm

using namespace qorm;

namespace
{
double steadySeconds()
{
    // Comparable with publishedAtSeconds only while publish() stamps from this same clock, because
    // different clocks count from different starting points.
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Every field derives from n, so a torn mix of two publications shows.
HostTimelineSnapshot selfChecking (int64_t n)
{
    HostTimelineSnapshot s;
    // The low bits of n choose the flags: n = 5 sets hasPosition and hasMusicalTime and leaves
    // isPlaying and transportKnown off.
    s.hasPosition = (n & 1) != 0;
    s.isPlaying = (n & 2) != 0;
    s.hasMusicalTime = (n & 4) != 0;
    s.timeInSamples = n;
    s.captureStartInSamples = -n;
    s.barCount = n * 3;
    // Halves and quarters are exact in a double for counts of this size, so isWhole() can compare
    // with == and needs no tolerance.
    s.sampleRate = (double) n + 0.5;
    s.bpm = (double) n * 2.0;
    s.ppqPosition = (double) n * 0.25;
    s.ppqPositionOfLastBarStart = (double) n - 1.0;
    // The remainders fit 32 bits however far n runs. Because the divisors differ, the two fields
    // part company from 997 on: n = 1000 gives 0 and 3.
    s.timeSigNumerator = (int32_t) (n % 1000);
    s.timeSigDenominator = (int32_t) (n % 997);
    // Must stay above zero, or publish() would replace it with the clock and isWhole() would
    // reject an intact snapshot.
    s.publishedAtSeconds = (double) n + 1.0;
    s.transportKnown = (n & 8) != 0;
    return s;
}

bool isWhole (const HostTimelineSnapshot& s)
{
    // timeInSamples is the key to the other fields, so it is not compared itself. A reset state
    // does not count as whole: for 0 this expects a sample rate of 0.5, not 44100.
    const auto expected = selfChecking (s.timeInSamples);
    return s.hasPosition == expected.hasPosition
           && s.isPlaying == expected.isPlaying && s.hasMusicalTime == expected.hasMusicalTime
           && s.captureStartInSamples == expected.captureStartInSamples && s.barCount == expected.barCount
           && s.sampleRate == expected.sampleRate && s.bpm == expected.bpm && s.ppqPosition == expected.ppqPosition
           && s.ppqPositionOfLastBarStart == expected.ppqPositionOfLastBarStart
           && s.timeSigNumerator == expected.timeSigNumerator && s.timeSigDenominator == expected.timeSigDenominator
           && s.publishedAtSeconds == expected.publishedAtSeconds && s.transportKnown == expected.transportKnown;
}
} // namespace

TEST (HostTimelineState, NeverPublishedReadsAsReset)
{
    HostTimelineState state;
    const auto s = state.read();
    // An empty result is kept for a failed read, so a state without any publication still gives a
    // value. A caller tells the two apart by transportKnown.
    ASSERT_TRUE (s.has_value());
    EXPECT_FALSE (s->hasPosition);
    EXPECT_FALSE (s->isPlaying);
    EXPECT_FALSE (s->hasMusicalTime);
    EXPECT_EQ (s->timeInSamples, 0);
    EXPECT_EQ (s->sampleRate, 44100.0);
    EXPECT_EQ (s->bpm, 0.0);
    EXPECT_EQ (s->timeSigNumerator, 4);
    EXPECT_EQ (s->timeSigDenominator, 4);
    EXPECT_EQ (s->publishedAtSeconds, 0.0);
    EXPECT_FALSE (s->transportKnown);
}

TEST (HostTimelineState, PublishStampsTheTimeUnlessOneIsGiven)
{
    struct Case { double given; bool stamped; };
    // NaN needs its own case because a test such as given <= 0 is false for it.
    for (auto [given, stamped] : { Case { 0.0, true }, Case { std::numeric_limits<double>::quiet_NaN(), true },
                                   Case { -3.0, true }, Case { 12.5, false } })
    {
        HostTimelineState state;
        HostTimelineSnapshot s = selfChecking (7);
        s.publishedAtSeconds = given;

        // The two readings bracket the call, so a stamp has to fall between them however long
        // publish() takes.
        const auto before = steadySeconds();
        state.publish (s);
        const auto after = steadySeconds();

        const auto read = state.read();
        ASSERT_TRUE (read.has_value());
        if (stamped)
        {
            EXPECT_GE (read->publishedAtSeconds, before - 1e-6) << given;
            EXPECT_LE (read->publishedAtSeconds, after + 1e-6) << given;
        }
        else
        {
            EXPECT_EQ (read->publishedAtSeconds, given);
        }
        // A replaced time must leave the rest of the snapshot as it was given.
        EXPECT_EQ (read->barCount, s.barCount);
        EXPECT_EQ (read->ppqPositionOfLastBarStart, s.ppqPositionOfLastBarStart);
    }
}

TEST (HostTimelineState, ReaderGivesUpWhileAPublicationIsOpenAndRecoversAfter)
{
    HostTimelineState state;
    state.publish (selfChecking (5));

    HostTimelineStateProbe::beginPublication (state);
    // The snapshot published above is still stored, yet the read must fail. No other thread will
    // close the write, so a reader that waited for it would hang here.
    EXPECT_FALSE (state.read().has_value());

    HostTimelineStateProbe::endPublication (state);
    const auto s = state.read();
    ASSERT_TRUE (s.has_value());
    EXPECT_TRUE (isWhole (*s));
    EXPECT_EQ (s->timeInSamples, 5);
}

TEST (HostTimelineState, PublishAndReadAllocateNothing)
{
    HostTimelineState state;
    // Built before counting starts, so that only publish() and read() are measured. An audio
    // thread should not enter the allocator, which may lock.
    const auto snapshot = selfChecking (3);
    test::ScopedAllocationCount count;
    for (int i = 0; i < 100; ++i)
    {
        state.publish (snapshot);
        (void) state.read();
    }
    EXPECT_EQ (count.allocations(), 0u);
    EXPECT_EQ (count.deallocations(), 0u);
}

// Also the test to run under ThreadSanitizer (QORM_SANITIZE=thread).
TEST (HostTimelineState, ConcurrentReadersOnlyAcceptWholePublications)
{
    HostTimelineState state;
    std::atomic<bool> stop { false };
    std::atomic<int64_t> lastPublished { 0 };

    std::thread writer ([&]
    {
        // Counting starts at 1, which leaves 0 to mean that nothing has been published yet.
        for (int64_t n = 1; ! stop.load (std::memory_order_relaxed); ++n)
        {
            state.publish (selfChecking (n));
            // Relaxed order is enough, because the value is read only after the writer has been
            // joined.
            lastPublished.store (n, std::memory_order_relaxed);
            // An audio thread publishes once a block; a writer that never pauses can
            // race every read of a slowed-down reader.
            if (n % 32 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (20));
        }
    });

    struct ReaderTally { int64_t accepted = 0, empty = 0, torn = 0, backwards = 0, last = 0; };
    // Sized before the threads start and not resized later, since each reader holds a reference to
    // its own element. With one tally per thread the counters need no atomics.
    std::vector<ReaderTally> tallies (3);
    std::vector<std::thread> readers;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (400);
    for (auto& tally : tallies)
        readers.emplace_back ([&state, &tally, until]
        {
            while (std::chrono::steady_clock::now() < until)
            {
                const auto s = state.read();
                if (! s)
                {
                    // Losing the race to the writer is allowed, so empty reads are counted but not
                    // held against the reader.
                    ++tally.empty;
                    continue;
                }
                ++tally.accepted;
                // Zero is the reset state, seen before the first publication, and isWhole() would
                // wrongly call it torn.
                if (s->timeInSamples != 0 && ! isWhole (*s))
                    ++tally.torn;
                // Published numbers only grow, so a smaller one means an older snapshot after a
                // newer one. An equal one is just the same publication read twice.
                if (s->timeInSamples < tally.last)
                    ++tally.backwards;
                tally.last = s->timeInSamples;
            }
        });

    for (auto& r : readers)
        r.join();
    // The readers stop at their deadline, but the writer stops only on this flag; joining it first
    // would never return.
    stop = true;
    writer.join();

    for (const auto& t : tallies)
    {
        EXPECT_GT (t.accepted, 0);
        EXPECT_EQ (t.torn, 0);
        EXPECT_EQ (t.backwards, 0);
        EXPECT_GT (t.last, 0) << "readers saw real publications";
    }
    // Guards against a run that passes because the writer hardly ran.
    EXPECT_GT (lastPublished.load(), 1000);
}

TEST (HostTimelineSnapshot, MadeFromAHostPosition)
{
    using Position = juce::AudioPlayHead::PositionInfo;
    // Leaves the bar start, the bar count and the time unset, so that a case can add what it
    // needs.
    const auto musical = [] (double bpm, double ppq, int num, int den)
    {
        Position p;
        p.setBpm (bpm);
        p.setPpqPosition (ppq);
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { num, den });
        return p;
    };

    {
        Position p;
        p.setIsPlaying (true);
        p.setTimeInSamples (1000);
        for (auto rate : { 0.0, -48000.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN() })
        {
            // An unusable rate discards the whole position, even though the host did give 1000
            // samples.
            const auto s = makeHostTimelineSnapshot (p, rate);
            EXPECT_FALSE (s.transportKnown) << rate;
            EXPECT_FALSE (s.hasPosition) << rate;
            EXPECT_EQ (s.sampleRate, 44100.0) << rate;
        }
    }
    {
        // Seconds only: rounded half away from zero.
        Position p;
        p.setTimeInSeconds (-1.5 / 48000.0);
        const auto s = makeHostTimelineSnapshot (p, 48000.0);
        EXPECT_TRUE (s.hasPosition);
        EXPECT_TRUE (s.transportKnown);
        EXPECT_FALSE (s.isPlaying);
        // The time lands on -1.5 samples; rounding half up would give -1.
        EXPECT_EQ (s.timeInSamples, -2);
        EXPECT_FALSE (s.hasMusicalTime);
    }
    {
        Position p;
        p.setTimeInSeconds (std::numeric_limits<double>::infinity());
        EXPECT_FALSE (makeHostTimelineSnapshot (p, 48000.0).hasPosition);
    }
    {
        // Without bar start or bar count both come from the position: 3/4, ppq 7.5.
        const auto s = makeHostTimelineSnapshot (musical (90.0, 7.5, 3, 4), 44100.0);
        EXPECT_TRUE (s.hasMusicalTime);
        EXPECT_EQ (s.bpm, 90.0);
        // A 3/4 bar lasts 3 * 4 / 4 = 3 quarter notes. 7.5 / 3 rounds down to 2 bars, which start
        // at 2 * 3 = 6.
        EXPECT_EQ (s.ppqPositionOfLastBarStart, 6.0);
        EXPECT_EQ (s.barCount, 2);
        EXPECT_EQ (s.timeSigNumerator, 3);
    }
    {
        auto p = musical (120.0, 9.0, 4, 4);
        // Derived values would be bar start 8 and bar count 2, so 8.5 and 40 can only be the
        // host's own.
        p.setPpqPositionOfLastBarStart (8.5);
        p.setBarCount (40);
        const auto s = makeHostTimelineSnapshot (p, 44100.0);
        EXPECT_EQ (s.ppqPositionOfLastBarStart, 8.5);
        EXPECT_EQ (s.barCount, 40);
    }
    for (const auto& p : { musical (0.0, 1.0, 4, 4), musical (120.0, std::numeric_limits<double>::quiet_NaN(), 4, 4),
                           musical (120.0, 1.0, 0, 4), musical (120.0, 1.0, 4, 0) })
    {
        // One bad value drops the musical part as a whole: the tempo reads 0 even in the cases
        // where the host's 120 was usable.
        const auto s = makeHostTimelineSnapshot (p, 44100.0);
        EXPECT_FALSE (s.hasMusicalTime);
        EXPECT_EQ (s.bpm, 0.0);
    }
}
