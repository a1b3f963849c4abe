#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qorm
{
namespace platform { class NamedLock; }

// Runs the task on the process-wide pool of background request threads. False when
// no owner is registered: the task is then destroyed on this thread without running.
// Callable from any thread; the task posts its own results to the message thread.
bool launchBackgroundTask (std::function<void()> task);

// Register and unregister one owner of the process-wide pool. The pool starts with
// the next launch after a retain; the last release stops it (see the class below).
void retainBackgroundRequestPool();
void releaseBackgroundRequestPool();

// True on a juce::Thread that has been asked to stop, which includes a pool thread
// whose job is being stopped by the pool's teardown; false on any other thread.
bool backgroundTaskShouldExit();

// Enters the lock, waiting at most timeoutMs (0: one attempt). False on time-out or
// as soon as the calling job or thread is asked to stop; the caller exits the lock
// after a true result.
bool enterInterProcessLockOrExit (platform::NamedLock& lock, int timeoutMs);

// Carried by long-lived owners (the processor, the portrait cache, sign-in flows):
// keeps the process-wide pool alive from construction to destruction.
class BackgroundRequestPoolUser
{
public:
    BackgroundRequestPoolUser() { retainBackgroundRequestPool(); }
    ~BackgroundRequestPoolUser() { releaseBackgroundRequestPool(); }

    JUCE_DECLARE_NON_COPYABLE (BackgroundRequestPoolUser)
};

// A pool that exists while it has users. The process-wide one (backgroundRequestPool())
// serves the free functions above; tests make their own with other options.
class BackgroundRequestPool
{
public:
    struct Options
    {
        juce::String threadName { "QORM background requests" };
        int numThreads = 4;

        // How long the last release waits for running jobs to honour the stop request.
        // A job still running after that is left to finish on its own: its thread is
        // kept and reclaimed by a later teardown, so the releasing owner never hangs.
        // Longer than the HTTP transport's default time-out, so jobs blocked in a
        // request return in time.
        int teardownWaitMs = 20000;
    };

    BackgroundRequestPool();
    explicit BackgroundRequestPool (Options);
    ~BackgroundRequestPool();

    bool launch (std::function<void()> task);
    void retain();
    void release();

    // Whether worker threads currently exist (between the first launch and teardown).
    bool isRunning() const;   // test seam

    class Workers;

private:
    void tearDown (std::shared_ptr<Workers>);

    const Options options;
    mutable std::mutex mutex;
    std::uint64_t users = 0;
    std::shared_ptr<Workers> pool;
    std::vector<std::unique_ptr<juce::Thread>> abandoned;   // threads of jobs that outlived a teardown

    JUCE_DECLARE_NON_COPYABLE (BackgroundRequestPool)
};

// The process-wide pool, made on first use.
BackgroundRequestPool& backgroundRequestPool();
} // namespace qorm
