/*
 * Executes tasks in order on one dedicated thread while the caller waits. perform queues a task
 * together with a completion flag and wakes run, which removes it under the mutex but executes it
 * unlocked. The queue and the stop flag share that mutex.
 */
#include "tests/support/plugin/AraHostThread.h"

#include "tests/support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <limits>
#include <memory>

namespace qorm::test
{
AraHostThread::AraHostThread (const juce::String& name)
    : juce::Thread (name)
{
    startThread();
}

AraHostThread::~AraHostThread()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    wake.notify_all();
    // -1 waits without a timeout, so the mutex and queue outlive run.
    stopThread (-1);
}

void AraHostThread::perform (std::function<void()> task)
{
    // Queueing from this thread would deadlock: run could not reach the new task while the current
    // one waits for it.
    if (isCurrentThread())
    {
        task();
        return;
    }

    auto done = std::make_shared<std::atomic<bool>> (false);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        tasks.push_back ([task = std::move (task), done]
                         {
                             task();
                             done->store (true);
                         });
    }
    wake.notify_all();

    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && messages->isThisTheMessageThread())
    {
        pumpMessagesUntil ([&done] { return done->load(); }, std::numeric_limits<int>::max());
        return;
    }

    while (! done->load())
        juce::Thread::sleep (1);
}

void AraHostThread::run()
{
    for (;;)
    {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock (mutex);
            wake.wait (lock, [this] { return stopping || ! tasks.empty(); });
            // A stop request takes effect only once the queue is drained, so no waiting caller is
            // left behind.
            if (tasks.empty())
                return;
            task = std::move (tasks.front());
            tasks.pop_front();
        }
        task();
    }
}
} // namespace qorm::test
