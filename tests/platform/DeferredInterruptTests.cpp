/*
 * Checks that a DeferredInterrupt holds back SIGINT while it lives and lets it through when it
 * ends. A second thread signals the test thread during a blocking read, then writes the byte that
 * read waits for; the handler's count is compared before and after the scope closes.
 */
#include "platform/DeferredInterrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace qorm
{
namespace
{
std::atomic<int> interruptsTaken { 0 };

TEST (DeferredInterrupt, AnInterruptNeitherBreaksIntoAReadNorIsLost)
{
    // A handler without SA_RESTART, as JUCE's: an interrupt would break off the read.
    struct sigaction handler {}, previous {};
    handler.sa_handler = [] (int) { ++interruptsTaken; };
    sigemptyset (&handler.sa_mask);
    ASSERT_EQ (sigaction (SIGINT, &handler, &previous), 0);

    int pipeFds[2];
    ASSERT_EQ (::pipe (pipeFds), 0);
    {
        const platform::DeferredInterrupt deferred;
        const auto self = pthread_self();
        std::thread other ([&]
        {
            // Lets the main thread settle into its read first. The second pause gives a signal
            // that was not held back time to break that read before the byte arrives.
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            pthread_kill (self, SIGINT);
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            const char byte = 1;
            EXPECT_EQ (::write (pipeFds[1], &byte, 1), 1);
        });
        char byte = 0;
        EXPECT_EQ (::read (pipeFds[0], &byte, 1), 1);
        other.join();
        EXPECT_EQ (interruptsTaken.load(), 0);
    }
    // The held signal is delivered as the scope ends, once and not lost.
    EXPECT_EQ (interruptsTaken.load(), 1);

    ::close (pipeFds[0]);
    ::close (pipeFds[1]);
    sigaction (SIGINT, &previous, nullptr);
}
} // namespace
} // namespace qorm
