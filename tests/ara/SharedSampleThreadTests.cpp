/*
 * Checks how long the sample-reading thread lives that ARA document controllers and playback
 * renderers share: it keeps running while a holder is left, ends with the last one and is made
 * anew on the next demand. The tests watch it through weak pointers, so that watching does not
 * keep it alive. The second test parks the thread in a latch to stretch its destruction, then
 * acquires again within that window.
 */
#include "tests/ara/AraInProcessQorm.h"

#include "ara/SharedTimeSliceThread.h"
#include "ara/plugin/YourPlaybackRenderer.h"
#include "tests/ara/SampleThreadLatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qorm::test
{
namespace
{
std::weak_ptr<SharedTimeSliceThread> threadOf (const AraHostDocument& document)
{
    return controllerOf (document)->getSampleThread();
}

// JUCE keeps a thread's priority protected; a derived class may name it.
struct PriorityOf : SharedTimeSliceThread
{
    // Naming the getter through PriorityOf satisfies the protected access check, while the
    // resulting pointer still belongs to the base class and so applies to a plain
    // SharedTimeSliceThread.
    static juce::Thread::Priority of (const SharedTimeSliceThread& thread) { return (thread.*(&PriorityOf::getPriority))(); }
};

bool runsAsTheSampleThread (const std::weak_ptr<SharedTimeSliceThread>& thread)
{
    // The lock keeps the thread alive during the checks; an expired pointer gives null and the
    // answer false.
    const auto alive = thread.lock();
    return alive != nullptr && alive->isThreadRunning() && alive->getThreadName() == "QORM ARA Sample Reading Thread"
           && PriorityOf::of (*alive) == juce::Thread::Priority::high && ! alive->isRealtime();
}

TEST (SharedSampleThread, ControllersAndRenderersHoldOneThreadUntilTheLastGoes)
{
    auto host = makeInProcessQormHost();
    auto first = host->createDocument ("First");
    auto second = host->createDocument ("Second");
    const auto shared = threadOf (*first);
    ASSERT_TRUE (runsAsTheSampleThread (shared));
    EXPECT_EQ (threadOf (*second).lock(), shared.lock());

    second->close();
    second.reset();
    EXPECT_TRUE (runsAsTheSampleThread (shared));

    // The host lets the document go while an instance that renders it stays.
    auto& timeline = first->addMusicalContext ("Song timeline");
    auto& track = first->addRegionSequence ("Vocals", timeline);
    auto& insert = first->addInstance (&track, ARA::kARAPlaybackRendererRole, "Vocals insert");
    auto* renderer = processorOf (insert).getPlaybackRenderer<YourPlaybackRenderer>();
    ASSERT_NE (renderer, nullptr);
    EXPECT_EQ (renderer->getSampleThread(), shared.lock());
    first->closeKeepingInstances();
    EXPECT_TRUE (runsAsTheSampleThread (shared));

    first->removeInstance (insert);
    EXPECT_TRUE (shared.expired());

    // A controller after every holder went gets a thread of its own, running again.
    auto third = host->createDocument ("Third");
    EXPECT_TRUE (runsAsTheSampleThread (threadOf (*third)));
}

TEST (SharedSampleThread, AcquiringWhileTheLastThreadIsDestroyedGivesANewOne)
{
    SampleThreadLatch latch;
    auto last = acquireSharedSampleThread();
    auto* dyingThread = last.get();
    // The thread must be inside the held slice before its last owner lets go, or its destructor
    // could finish at once and leave no window to test.
    latch.holdUntilEntered (*last);

    const std::weak_ptr<SharedTimeSliceThread> dying = last;
    std::atomic<bool> destroyed { false };
    std::thread releaser ([&last, &destroyed]
    {
        last.reset();
        destroyed.store (true);
    });
    // A weak pointer expires when the last owner goes, before the destructor has finished, so this
    // loop ends while the releaser is still inside reset().
    while (! dying.expired())
        juce::Thread::sleep (1);

    auto fresh = acquireSharedSampleThread();
    EXPECT_FALSE (destroyed.load());   // the old one is still in its destructor
    EXPECT_NE (fresh.get(), dyingThread);
    EXPECT_TRUE (fresh->isThreadRunning());
    EXPECT_EQ (fresh->getThreadName(), dyingThread->getThreadName());

    // Signal before joining: reset() returns only once the held slice has ended.
    latch.release.signal();
    releaser.join();
    EXPECT_TRUE (destroyed.load());
    EXPECT_TRUE (fresh->isThreadRunning());
}
} // namespace
} // namespace qorm::test
