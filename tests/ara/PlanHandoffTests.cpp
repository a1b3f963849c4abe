/*
 * Checks TripleSlotHandoff, which passes plans from a writer to a reader through three slots: one
 * being written, one being read and one parked between them. publishPlan fills the write slot and
 * publishes it, and the reader picks it up with acquireLatest. Each plan carries shared audio
 * whose destructor notes its number and thread in a FreeLog, so the tests can tell when and where
 * a plan died. The first test walks fixed scripts on one thread; the other two run a reader thread
 * against the writer.
 */
#include "core/TripleSlotHandoff.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorm
{
namespace
{
// Records on which thread each numbered plan's audio was freed.
struct FreeLog
{
    std::mutex lock;
    // Keyed by plan number, so the map's size is the count of different plans freed.
    std::map<int, std::thread::id> freedOn;

    void note (int number)
    {
        const std::lock_guard<std::mutex> guard (lock);
        freedOn[number] = std::this_thread::get_id();
    }
    bool freed (int number)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return freedOn.count (number) != 0;
    }
};

struct PlanAudio
{
    PlanAudio (int n, FreeLog& l) : number (n), samples (256, (float) n), log (l) {}
    ~PlanAudio() { log.note (number); }

    int number;
    std::vector<float> samples;
    // Held by reference and written to in the destructor, so the log must outlive the last plan.
    // The tests declare it before the handoff, whose slots can still hold plans when it is
    // destroyed.
    FreeLog& log;
};

// A plan slot as the players use them: shared audio plus plain fields, the default
// value being the empty plan.
struct Plan
{
    std::shared_ptr<const PlanAudio> audio;
    double sampleRate = 44100.0;
    int number = 0;
    long long checksum = 0;
};

// The number seeds the sum and every sample is folded in after a multiply, so both values and
// their order count. Plan 1 starts at 1, then gives 1 * 31 + 1 = 32, then 32 * 31 + 1 = 993, and
// so on over its 256 samples.
long long checksumOf (const PlanAudio& audio)
{
    // Unsigned arithmetic wraps where signed would overflow.
    auto sum = (unsigned long long) audio.number;
    for (auto s : audio.samples)
        sum = sum * 31u + (unsigned long long) (long long) s;
    return (long long) sum;
}

void publishPlan (TripleSlotHandoff<Plan>& handoff, int number, FreeLog& log)
{
    auto& slot = handoff.writeSlot();
    auto audio = std::make_shared<const PlanAudio> (number, log);
    slot.checksum = checksumOf (*audio);
    // Moved, not copied, so the slot holds the only reference. A local copy would drop its count
    // after publish(), while the reader may already be watching it. The checksum comes first
    // because the move leaves the local pointer null.
    slot.audio = std::move (audio);
    slot.sampleRate = 48000.0;
    slot.number = number;
    handoff.publish();
}

// Each step is P (publish the next plan), R (read) or X (reset everything); after
// each step the reader's plan and the plans freed so far are checked.
struct Step
{
    char op;
    int expectReadNumber;      // for R: 0 is the empty plan
    uint32_t expectReadIndex;  // for R
    // The complete list up to this step, not only what this step freed.
    std::vector<int> freedSoFar;
};

struct Script
{
    const char* name;
    std::vector<Step> steps;
};

TEST (PlanHandoff, ReaderAndWriterFollowTheSlotRules)
{
    // Traced for three publishes: plan 1 is written to slot 0 and parked, and the writer gets slot
    // 2. Plan 2 parks slot 2 and takes back slot 0, which is emptied, so plan 1 dies. Plan 3 parks
    // slot 0 and takes back slot 2, so plan 2 dies. The read then finds plan 3 in slot 0.
    const Script scripts[] = {
        { "first read gets slot 1 empty", { { 'R', 0, 1, {} } } },
        { "three publishes, one read: the third, the first two emptied",
          { { 'P', 0, 0, {} }, { 'P', 0, 0, { 1 } }, { 'P', 0, 0, { 1, 2 } }, { 'R', 3, 0, { 1, 2 } } } },
        { "a read between publishes: the returned slot is emptied by the next publish",
          { { 'P', 0, 0, {} }, { 'R', 1, 0, {} }, { 'P', 0, 0, {} }, { 'R', 2, 2, {} }, { 'P', 0, 0, { 1 } },
            { 'R', 3, 1, { 1 } }, { 'P', 0, 0, { 1, 2 } }, { 'R', 4, 0, { 1, 2 } } } },
        { "no publish keeps the slot", { { 'P', 0, 0, {} }, { 'R', 1, 0, {} }, { 'R', 1, 0, {} }, { 'R', 1, 0, {} } } },
        { "resetAll empties every slot", { { 'P', 0, 0, {} }, { 'R', 1, 0, {} }, { 'P', 0, 0, {} }, { 'X', 0, 0, { 1, 2 } },
                                           { 'R', 0, 1, { 1, 2 } }, { 'P', 0, 0, { 1, 2 } }, { 'R', 3, 0, { 1, 2 } } } },
    };

    for (const auto& script : scripts)
    {
        SCOPED_TRACE (script.name);
        FreeLog log;
        TripleSlotHandoff<Plan> handoff;
        // Numbers start at 1 because 0 marks the empty plan. A reset does not restart them, so the
        // publish after 'X' in the last script makes plan 3.
        int next = 0;

        const auto start = handoff.indices();
        EXPECT_EQ (start.write, 0u);
        EXPECT_EQ (start.read, 1u);
        EXPECT_EQ (start.parked, 2u);
        EXPECT_FALSE (start.fresh);

        for (size_t i = 0; i < script.steps.size(); ++i)
        {
            const auto& step = script.steps[i];
            SCOPED_TRACE ("step " + std::to_string (i) + " " + step.op);
            if (step.op == 'P')
                publishPlan (handoff, ++next, log);
            else if (step.op == 'X')
            {
                handoff.resetAll();
                const auto reset = handoff.indices();
                EXPECT_EQ (reset.write, 0u);
                EXPECT_EQ (reset.read, 1u);
                EXPECT_EQ (reset.parked, 2u);
                EXPECT_FALSE (reset.fresh);
            }
            else
            {
                // Taken before the read, since acquireLatest may exchange the slots and use up the
                // fresh flag.
                const auto before = handoff.indices();
                const auto& plan = handoff.acquireLatest();
                EXPECT_EQ (plan.number, step.expectReadNumber);
                EXPECT_EQ (handoff.indices().read, step.expectReadIndex);
                if (step.expectReadNumber == 0)
                {
                    EXPECT_EQ (plan.audio, nullptr);
                    // Published plans have 48000, so the default rate shows that the slot was
                    // emptied as a whole and not just of its audio.
                    EXPECT_EQ (plan.sampleRate, 44100.0);
                }
                if (! before.fresh)
                {
                    EXPECT_EQ (handoff.indices().parked, before.parked) << "nothing new: no exchange";
                }
            }

            const auto at = handoff.indices();
            // Each slot has one role at a time; two equal indices would let reader and writer
            // touch the same plan.
            EXPECT_NE (at.write, at.read);
            EXPECT_NE (at.write, at.parked);
            EXPECT_NE (at.read, at.parked);
            // Looks at every plan published so far, so one freed too early fails as well as one
            // kept too long.
            for (int n = 1; n <= next; ++n)
            {
                const bool expected = std::find (step.freedSoFar.begin(), step.freedSoFar.end(), n) != step.freedSoFar.end();
                EXPECT_EQ (log.freed (n), expected) << "plan " << n;
            }
        }
    }
}

// The reader's side touches no heap and no reference count; every plan dies on the
// writer's thread, however the two interleave.
TEST (PlanHandoff, TheReaderNeverAllocatesFreesOrCountsReferences)
{
    FreeLog log;
    TripleSlotHandoff<Plan> handoff;
    const auto writer = std::this_thread::get_id();
    std::atomic<int> published { 0 }, seen { 0 };
    std::atomic<bool> done { false };
    size_t readerAllocations = 0, readerFrees = 0;
    bool countsChanged = false;

    std::thread reader ([&] {
        // Made inside the reader's thread and read there before the lambda ends, so it spans the
        // whole loop.
        const test::ScopedAllocationCount count;
        while (! done.load())
        {
            const auto& plan = handoff.acquireLatest();
            if (plan.audio != nullptr)
            {
                const auto number = plan.number;
                const auto uses = plan.audio.use_count();
                // Once the slot changes, the old one belongs to the writer: only a
                // repeat of the same slot may be looked at again.
                const auto& again = handoff.acquireLatest();
                if (&again == &plan && again.audio.use_count() != uses)
                    countsChanged = true;
                seen.store (number);
            }
        }
        readerAllocations = count.allocations();
        readerFrees = count.deallocations();
    });

    for (int n = 1; n <= 2000; ++n)
    {
        publishPlan (handoff, n, log);
        published.store (n);
        // Holds the writer back so that the two really interleave: at plan 200 it waits until the
        // reader has seen 150 or later. The newest plan stays available meanwhile, so the reader
        // can always catch up.
        if (n % 100 == 0)
            while (seen.load() < n - 50)
                std::this_thread::yield();
    }
    done.store (true);
    reader.join();
    // Frees the plans still held in the slots, so that all 2000 are in the log. The reader has to
    // be joined first, as it may be using one of them.
    handoff.resetAll();

    EXPECT_EQ (readerAllocations, 0u);
    EXPECT_EQ (readerFrees, 0u);
    EXPECT_FALSE (countsChanged);
    ASSERT_EQ (log.freedOn.size(), 2000u);
    for (const auto& [number, thread] : log.freedOn)
        ASSERT_EQ (thread, writer) << "plan " << number;
}

// Run under ThreadSanitizer in CI: numbered plans with a checksum of their audio.
TEST (PlanHandoff, StressNoPlanIsTornOrOlderThanTheLastOne)
{
    FreeLog log;
    TripleSlotHandoff<Plan> handoff;
    constexpr int plans = 20000;
    std::atomic<bool> done { false };
    // Plain variables suffice: only the reader writes them, and they are looked at after join().
    bool torn = false, backwards = false;
    int reads = 0;

    std::thread reader ([&] {
        int last = 0;
        while (! done.load())
        {
            const auto& plan = handoff.acquireLatest();
            ++reads;
            // An equal number is fine, as a read with nothing new returns the same plan, and gaps
            // are fine too, since plans may be replaced unread.
            if (plan.number < last)
                backwards = true;
            last = plan.number;
            if (plan.audio == nullptr)
                torn = torn || plan.number != 0;
            else if (plan.audio->number != plan.number || checksumOf (*plan.audio) != plan.checksum
                     || plan.sampleRate != 48000.0)
                torn = true;
        }
    });

    for (int n = 1; n <= plans; ++n)
        publishPlan (handoff, n, log);
    done.store (true);
    reader.join();

    EXPECT_FALSE (torn);
    EXPECT_FALSE (backwards);
    EXPECT_GT (reads, 0);
    // With the reader gone, this thread may read. The last plan is either still parked or already
    // in the read slot, and both give its number.
    EXPECT_EQ (handoff.acquireLatest().number, plans);
}
} // namespace
} // namespace qorm
