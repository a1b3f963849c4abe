#include "core/BackgroundRequestPool.h"

#include "platform/NamedLock.h"

#include <condition_variable>
#include <deque>

namespace qorm
{
namespace
{
// The queue the worker threads share. Each worker holds it too, so a worker left
// running after a teardown still has something valid to return to.
struct JobQueue
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
};

class Worker final : public juce::Thread
{
public:
    Worker (const juce::String& name, std::shared_ptr<JobQueue> q) : juce::Thread (name), queue (std::move (q)) {}
    ~Worker() override { stopThread (-1); }

    void run() override
    {
        for (;;)
        {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> guard (queue->mutex);
                queue->changed.wait (guard, [this] { return queue->stopping || ! queue->jobs.empty(); });
                if (queue->stopping)
                    return;
                job = std::move (queue->jobs.front());
                queue->jobs.pop_front();
            }

            try
            {
                job();
            }
            catch (...)
            {
                // A job's failure is its own; the thread goes on serving the others.
            }

            job = nullptr;   // captures die here, outside the queue's lock
        }
    }

private:
    std::shared_ptr<JobQueue> queue;
};
} // namespace

class BackgroundRequestPool::Workers
{
public:
    explicit Workers (const Options& options)
    {
        for (int i = 0; i < options.numThreads; ++i)
        {
            auto worker = std::make_unique<Worker> (options.threadName, queue);
            if (worker->startThread (juce::Thread::Priority::background))
                threads.push_back (std::move (worker));
        }
    }

    void add (std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> guard (queue->mutex);
            queue->jobs.push_back (std::move (job));
        }
        queue->changed.notify_one();
    }

    // Drops the queued jobs, asks the running ones to stop and waits for them until
    // the deadline. Returns the threads that are still running (their jobs ignored
    // the request, or it is the calling thread itself).
    std::vector<std::unique_ptr<juce::Thread>> stop (int waitMs)
    {
        std::deque<std::function<void()>> dropped;
        {
            const std::lock_guard<std::mutex> guard (queue->mutex);
            queue->stopping = true;
            dropped.swap (queue->jobs);
        }
        queue->changed.notify_all();

        for (auto& t : threads)
            t->signalThreadShouldExit();

        dropped.clear();

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + waitMs;
        const auto* self = juce::Thread::getCurrentThread();
        std::vector<std::unique_ptr<juce::Thread>> stillRunning;

        for (auto& t : threads)
        {
            const auto remaining = (int) juce::jmax (0.0, deadline - juce::Time::getMillisecondCounterHiRes());
            if (t.get() == self || ! t->waitForThreadToExit (remaining))
                stillRunning.push_back (std::move (t));
        }

        threads.clear();
        return stillRunning;
    }

private:
    std::shared_ptr<JobQueue> queue = std::make_shared<JobQueue>();
    std::vector<std::unique_ptr<Worker>> threads;
};

BackgroundRequestPool::BackgroundRequestPool() : BackgroundRequestPool (Options {}) {}

BackgroundRequestPool::BackgroundRequestPool (Options o) : options (std::move (o)) {}

BackgroundRequestPool::~BackgroundRequestPool()
{
    std::shared_ptr<Workers> live;
    {
        const std::lock_guard<std::mutex> guard (mutex);
        live = std::move (pool);
    }
    if (live != nullptr)
        tearDown (std::move (live));

    // At exit a thread that still runs cannot be joined without hanging: leave it.
    const std::lock_guard<std::mutex> guard (mutex);
    for (auto& t : abandoned)
        if (t->isThreadRunning())
            t.release();
    abandoned.clear();
}

bool BackgroundRequestPool::launch (std::function<void()> task)
{
    std::unique_lock<std::mutex> guard (mutex);

    if (users == 0)
    {
        guard.unlock();
        task = nullptr;
        return false;
    }

    if (pool == nullptr)
        pool = std::make_shared<Workers> (options);

    // Queued under the mutex, so a concurrent last release cannot take the pool away
    // between the test above and this line.
    pool->add (std::move (task));
    return true;
}

void BackgroundRequestPool::retain()
{
    const std::lock_guard<std::mutex> guard (mutex);
    ++users;
}

void BackgroundRequestPool::release()
{
    std::shared_ptr<Workers> taken;
    {
        const std::lock_guard<std::mutex> guard (mutex);
        jassert (users > 0);
        if (users == 0 || --users > 0)
            return;
        taken = std::move (pool);
    }

    if (taken != nullptr)
        tearDown (std::move (taken));
}

bool BackgroundRequestPool::isRunning() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return pool != nullptr;
}

void BackgroundRequestPool::tearDown (std::shared_ptr<Workers> workers)
{
    auto stillRunning = workers->stop (options.teardownWaitMs);
    workers.reset();

    std::vector<std::unique_ptr<juce::Thread>> finished;
    {
        const std::lock_guard<std::mutex> guard (mutex);
        for (auto it = abandoned.begin(); it != abandoned.end();)
        {
            if ((*it)->isThreadRunning())
            {
                ++it;
                continue;
            }
            finished.push_back (std::move (*it));
            it = abandoned.erase (it);
        }
        for (auto& t : stillRunning)
            abandoned.push_back (std::move (t));
    }
    // Joined (they have returned) outside the mutex.
    finished.clear();
}

BackgroundRequestPool& backgroundRequestPool()
{
    static BackgroundRequestPool instance;
    return instance;
}

bool launchBackgroundTask (std::function<void()> task)
{
    return backgroundRequestPool().launch (std::move (task));
}

void retainBackgroundRequestPool()
{
    backgroundRequestPool().retain();
}

void releaseBackgroundRequestPool()
{
    backgroundRequestPool().release();
}

bool backgroundTaskShouldExit()
{
    // The teardown signals each pool thread, so one test covers both kinds of thread.
    return juce::Thread::currentThreadShouldExit();
}

bool enterInterProcessLockOrExit (platform::NamedLock& lock, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (backgroundTaskShouldExit())
            return false;

        if (lock.enter (0))
            return true;

        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();
        if (remaining <= 0)
            return false;

        juce::Thread::sleep ((int) juce::jmin (remaining + 1.0, 20.0));
    }
}
} // namespace qorm
