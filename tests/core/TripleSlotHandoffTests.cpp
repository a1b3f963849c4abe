/*
 * Exercises a handoff in which a writer fills a slot and publishes it while a reader takes the
 * newest one, without either waiting for the other. States published between two reads are
 * skipped, and the reader keeps its slot until it acquires a newer one. Slots the reader gives up
 * travel back to the writer, which releases what they own.
 */
#include "core/TripleSlotHandoff.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace qorm
{
namespace
{
struct Pair
{
    std::shared_ptr<int> owned;
    long long a = 0, b = 0;   // written together; a torn read would show them apart
};

TEST (TripleSlotHandoff, ReaderSeesNewestPublishedStateOnly)
{
    TripleSlotHandoff<Pair> handoff;
    EXPECT_FALSE (handoff.hasFreshSlot());
    EXPECT_EQ (handoff.acquireLatest().a, 0);

    // Nothing is read in between, so 1 and 2 are replaced and only 3 is left to see.
    for (int v = 1; v <= 3; ++v)
    {
        handoff.writeSlot().a = v;
        handoff.publish();
    }
    EXPECT_TRUE (handoff.hasFreshSlot());
    EXPECT_EQ (handoff.acquireLatest().a, 3);
    EXPECT_FALSE (handoff.hasFreshSlot());
    EXPECT_EQ (handoff.acquireLatest().a, 3);   // still held, nothing newer
}

TEST (TripleSlotHandoff, WriterReleasesWhatTheReaderDroppedOnItsOwnThread)
{
    TripleSlotHandoff<Pair> handoff;
    std::weak_ptr<int> first;
    {
        auto value = std::make_shared<int> (1);
        first = value;
        handoff.writeSlot().owned = std::move (value);
        handoff.publish();
    }
    EXPECT_EQ (*handoff.acquireLatest().owned, 1);

    handoff.writeSlot().owned = std::make_shared<int> (2);
    handoff.publish();
    EXPECT_FALSE (first.expired());   // the reader still holds it
    EXPECT_EQ (*handoff.acquireLatest().owned, 2);

    handoff.writeSlot().owned = std::make_shared<int> (3);
    handoff.publish();                // gets back the slot the reader just let go
    // The old value is gone once publish returns, before the writer touches that slot again.
    EXPECT_TRUE (first.expired());
}

TEST (TripleSlotHandoff, ConcurrentReaderNeverSeesATornOrOlderState)
{
    TripleSlotHandoff<Pair> handoff;
    constexpr long long last = 200000;
    std::atomic<bool> done { false };
    // Plain flags are enough: only the reader thread writes them, and they are read after join.
    bool ordered = true, whole = true;

    std::thread reader ([&] {
        long long seen = 0;
        while (! done.load())
        {
            const auto& slot = handoff.acquireLatest();
            whole = whole && slot.a == slot.b;
            // Equal is allowed, since the reader may see the same state again before the next
            // publish.
            ordered = ordered && slot.a >= seen;
            seen = slot.a;
        }
    });
    for (long long v = 1; v <= last; ++v)
    {
        auto& slot = handoff.writeSlot();
        slot.a = v;
        slot.b = v;
        handoff.publish();
    }
    done = true;
    reader.join();

    EXPECT_TRUE (whole);
    EXPECT_TRUE (ordered);
    EXPECT_EQ (handoff.acquireLatest().a, last);
}
} // namespace
} // namespace qorm
