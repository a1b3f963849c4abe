/*
 * Drives JUCE's message queue by hand on the message thread, so a test can wait for queued work;
 * the fixed wait is the conditional one with a condition that is never met.
 */
#include "tests/support/MessageLoop.h"

#include <juce_events/juce_events.h>

namespace juce::detail
{
// JUCE's own one-step dispatcher of the platform's message queue.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace qorm::test
{
bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        while (juce::detail::dispatchNextMessageOnSystemQueue (true))
            if (done())
                return true;

        // An empty queue is no reason to skip the test: the condition may hold without a message.
        if (done())
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;
        juce::Thread::sleep (1);
    }
}

void pumpMessagesFor (int ms)
{
    pumpMessagesUntil ([] { return false; }, ms);
}
} // namespace qorm::test
