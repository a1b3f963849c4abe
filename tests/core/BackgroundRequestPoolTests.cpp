/*
 * Runs a reference-counted pool of background threads through launch, teardown and restart, and
 * checks an inter-process lock wait that ends early when the pool asks its jobs to stop. Several
 * tests share the process-wide pool through free functions and give back every hold they take,
 * since the first test expects to find it stopped. Two others build a pool of their own to choose
 * the teardown wait. Jobs report through atomics captured by reference, which the test thread
 * polls with waitFor.
 */
#include "core/BackgroundRequestPool.h"

#include "platform/NamedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qorm
{
namespace
{
using namespace std::chrono_literals;

// Polls about once a millisecond and gives up after the time-out, so a job that never runs fails
// its test instead of hanging it. The condition is tested before the clock, so one that already
// holds passes even with a time-out of 0.
bool waitFor (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (1ms);
    }
    return true;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Records where it was destroyed, to show dropped tasks die on the caller's thread.
struct DestructionProbe
{
    std::atomic<bool>* destroyed;
    std::thread::id* where;
    // The plain thread id is written before the atomic flag, so a thread that reads the flag as
    // true also sees the finished id.
    ~DestructionProbe() { *where = std::this_thread::get_id(); *destroyed = true; }
};
} // namespace

TEST (BackgroundRequestPool, TaskWithoutOwnerIsDroppedOnTheCallingThread)
{
    // Holds only if no earlier test in this process still owns the pool.
    ASSERT_FALSE (backgroundRequestPool().isRunning());

    std::atomic<bool> ran { false }, destroyed { false };
    std::thread::id where;
    auto probe = std::make_shared<DestructionProbe> (DestructionProbe { &destroyed, &where });

    EXPECT_FALSE (launchBackgroundTask ([&ran, p = std::move (probe)] { ran = true; }));
    EXPECT_TRUE (destroyed);
    EXPECT_EQ (where, std::this_thread::get_id());

    // Gives a task that was queued by mistake time to run, so that the flag staying false means
    // something.
    std::this_thread::sleep_for (20ms);
    EXPECT_FALSE (ran);
    EXPECT_FALSE (backgroundRequestPool().isRunning());
}

TEST (BackgroundRequestPool, RunsFourJobsAtOnceOnNamedThreads)
{
    BackgroundRequestPoolUser user;

    std::atomic<int> started { 0 };
    std::atomic<bool> open { false };
    std::mutex namesMutex;
    juce::StringArray names;

    // Five jobs for four threads: the first four park until the gate opens, which leaves the fifth
    // no thread to start on.
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE (launchBackgroundTask ([&] {
            {
                // Up to four jobs append at once and StringArray has no locking of its own. The
                // name goes in before the counter rises, so a count of 5 means five names are
                // stored.
                const std::lock_guard<std::mutex> guard (namesMutex);
                auto* thread = juce::Thread::getCurrentThread();
                names.add (thread != nullptr ? thread->getThreadName() : juce::String ("not a juce::Thread"));
            }
            ++started;
            while (! open)
                std::this_thread::sleep_for (1ms);
        }));
    }

    ASSERT_TRUE (waitFor ([&] { return started == 4; }));
    // Reaching 4 alone would not rule out a fifth job starting a moment later, hence the pause
    // before counting again.
    std::this_thread::sleep_for (30ms);
    EXPECT_EQ (started, 4) << "a fifth job started while four were running";

    open = true;
    ASSERT_TRUE (waitFor ([&] { return started == 5; }));

    const std::lock_guard<std::mutex> guard (namesMutex);
    for (auto& name : names)
        EXPECT_EQ (name, "QORM background requests");
}

TEST (BackgroundRequestPool, LastReleaseStopsRunningJobsAndDropsQueuedOnes)
{
    // Held by hand rather than by a scoped user, so that the release falls on a chosen line and
    // the counters can be read right after it.
    retainBackgroundRequestPool();

    std::atomic<int> running { 0 }, returned { 0 }, sawStopRequest { 0 };
    std::atomic<bool> queuedRan { false }, queuedDestroyed { false };
    std::thread::id queuedDestroyedOn;

    // These jobs leave only on a stop request, so they occupy all four threads and the next launch
    // has to stay in the queue.
    for (int i = 0; i < 4; ++i)
        launchBackgroundTask ([&] {
            ++running;
            while (! backgroundTaskShouldExit())
                std::this_thread::sleep_for (1ms);
            ++sawStopRequest;
            std::this_thread::sleep_for (50ms);   // the release must wait for this too
            ++returned;
        });

    auto probe = std::make_shared<DestructionProbe> (DestructionProbe { &queuedDestroyed, &queuedDestroyedOn });
    launchBackgroundTask ([&queuedRan, p = std::move (probe)] { queuedRan = true; });

    // Releasing earlier could catch some of the four still queued. They would be dropped and the
    // counts below would fall short of 4.
    ASSERT_TRUE (waitFor ([&] { return running == 4; }));

    releaseBackgroundRequestPool();

    // Read without polling: the release itself must have blocked through the 50 ms each job sleeps
    // after seeing the request.
    EXPECT_EQ (sawStopRequest, 4);
    EXPECT_EQ (returned, 4);
    EXPECT_FALSE (queuedRan);
    EXPECT_TRUE (queuedDestroyed);
    EXPECT_FALSE (backgroundRequestPool().isRunning());
    EXPECT_FALSE (launchBackgroundTask ([&queuedRan] { queuedRan = true; }));
}

TEST (BackgroundRequestPool, PoolLivesWhileAnyOwnerRemainsAndRestartsAfterTeardown)
{
    std::atomic<int> ran { 0 };

    {
        BackgroundRequestPoolUser first;
        {
            BackgroundRequestPoolUser second;
            ASSERT_TRUE (launchBackgroundTask ([&] { ++ran; }));
            ASSERT_TRUE (waitFor ([&] { return ran == 1; }));
        }

        // The inner user has given up one of two holds, so the threads must still be there.
        EXPECT_TRUE (backgroundRequestPool().isRunning());
        ASSERT_TRUE (launchBackgroundTask ([&] { ++ran; }));
        ASSERT_TRUE (waitFor ([&] { return ran == 2; }));
    }
    EXPECT_FALSE (backgroundRequestPool().isRunning());

    // Retain alone makes no threads; the next launch does.
    BackgroundRequestPoolUser again;
    EXPECT_FALSE (backgroundRequestPool().isRunning());
    ASSERT_TRUE (launchBackgroundTask ([&] { ++ran; }));
    EXPECT_TRUE (backgroundRequestPool().isRunning());
    EXPECT_TRUE (waitFor ([&] { return ran == 3; }));
}

TEST (BackgroundRequestPool, StopRequestIsOnlySeenOnAskedThreads)
{
    EXPECT_FALSE (backgroundTaskShouldExit());   // the message thread

    // -1 stands for no answer yet, which keeps a real "no" (0) apart from a job that has not run.
    std::atomic<int> seen { -1 };
    std::thread plain ([&] { seen = backgroundTaskShouldExit() ? 1 : 0; });
    plain.join();
    EXPECT_EQ (seen, 0);

    BackgroundRequestPoolUser user;
    seen = -1;
    launchBackgroundTask ([&] { seen = backgroundTaskShouldExit() ? 1 : 0; });
    ASSERT_TRUE (waitFor ([&] { return seen != -1; }));
    EXPECT_EQ (seen, 0);
}

TEST (BackgroundRequestPool, TeardownWaitIsBoundedForAJobThatIgnoresTheStopRequest)
{
    BackgroundRequestPool::Options options;
    options.teardownWaitMs = 200;
    BackgroundRequestPool pool (options);
    pool.retain();

    std::atomic<bool> started { false }, letGo { false }, finished { false };
    pool.launch ([&] {
        started = true;
        while (! letGo)
            std::this_thread::sleep_for (1ms);
        finished = true;
    });
    // The job must be running before the release. Still queued, it would be dropped and the
    // bounded wait never tried.
    ASSERT_TRUE (waitFor ([&] { return started.load(); }));

    const auto before = nowMs();
    pool.release();
    // The job cannot end before letGo is set further down, so an unbounded wait would hang here.
    // The limit is far above the 200 ms asked for, to allow for a slow machine.
    EXPECT_LT (nowMs() - before, 5000.0);
    EXPECT_FALSE (finished) << "the release should not have waited for the stubborn job";
    EXPECT_FALSE (pool.isRunning());

    // The left-over thread finishes later and a new pool serves new jobs meanwhile.
    pool.retain();
    std::atomic<bool> next { false };
    ASSERT_TRUE (pool.launch ([&] { next = true; }));
    EXPECT_TRUE (waitFor ([&] { return next.load(); }));

    // The left-over job still refers to this test's locals, so it has to be let go and seen to
    // finish before they go out of scope.
    letGo = true;
    EXPECT_TRUE (waitFor ([&] { return finished.load(); }));
    pool.release();
}

TEST (BackgroundRequestPool, ReleaseFromInsideAJobDoesNotWaitForItself)
{
    BackgroundRequestPool::Options options;
    // Longer than the 10 s allowed below: a release that waited for its own thread would take 60 s
    // and fail the test.
    options.teardownWaitMs = 60000;
    BackgroundRequestPool pool (options);
    pool.retain();

    std::atomic<bool> released { false };
    pool.launch ([&] {
        pool.release();   // the last owner going away from one of its own jobs
        released = true;
    });

    EXPECT_TRUE (waitFor ([&] { return released.load(); }, 10000));
    EXPECT_FALSE (pool.isRunning());
}

TEST (InterProcessLockWait, ZeroTimeOutTriesOnce)
{
    platform::NamedLock holder ("qorm-test-pool-lock-once");
    platform::NamedLock other ("qorm-test-pool-lock-once");

    // A time-out of 0 still takes a free lock, and success leaves the caller to exit it.
    ASSERT_TRUE (enterInterProcessLockOrExit (other, 0));
    other.exit();

    ASSERT_TRUE (holder.enter (0));
    EXPECT_FALSE (enterInterProcessLockOrExit (other, 0));
    holder.exit();
}

TEST (InterProcessLockWait, EntersOnceTheHolderLetsGoAndTimesOutOtherwise)
{
    platform::NamedLock holder ("qorm-test-pool-lock-wait");
    platform::NamedLock waiter ("qorm-test-pool-lock-wait");
    ASSERT_TRUE (holder.enter (0));

    const auto before = nowMs();
    EXPECT_FALSE (enterInterProcessLockOrExit (waiter, 60));
    // Asks for 55 rather than the full 60 ms, leaving slack for timer rounding.
    EXPECT_GE (nowMs() - before, 55.0);

    // Frees the lock from a second thread after about 50 ms, well inside the 5 s the waiter
    // allows.
    std::thread letGo ([&] { std::this_thread::sleep_for (50ms); holder.exit(); });
    EXPECT_TRUE (enterInterProcessLockOrExit (waiter, 5000));
    letGo.join();
    waiter.exit();
}

TEST (InterProcessLockWait, StopRequestEndsTheWaitQuickly)
{
    platform::NamedLock holder ("qorm-test-pool-lock-stop");
    ASSERT_TRUE (holder.enter (0));

    // The result starts as true, so reading false later proves that the job stored a refusal.
    std::atomic<bool> waiting { false }, result { true };
    std::atomic<double> stopAskedAt { 0.0 }, returnedAt { 0.0 };

    retainBackgroundRequestPool();
    launchBackgroundTask ([&] {
        platform::NamedLock lock ("qorm-test-pool-lock-stop");
        waiting = true;
        result = enterInterProcessLockOrExit (lock, 15000);
        returnedAt = nowMs();
    });
    ASSERT_TRUE (waitFor ([&] { return waiting.load(); }));
    // The flag is raised just before the lock call, so this pause lets the job get into the wait
    // itself.
    std::this_thread::sleep_for (30ms);

    stopAskedAt = nowMs();
    releaseBackgroundRequestPool();

    EXPECT_FALSE (result);
    EXPECT_LT (returnedAt - stopAskedAt, 500.0);   // about one 20 ms nap, far below 15 s
    holder.exit();
}
} // namespace qorm
