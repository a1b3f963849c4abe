/*
 * Blocks SIGINT in the calling thread's signal mask until destruction, which must happen on the
 * same thread.
 */
#include "platform/DeferredInterrupt.h"

#if defined (__unix__)
 #include <csignal>
 #include <pthread.h>
#endif

namespace qorm::platform
{
#if defined (__unix__)
DeferredInterrupt::DeferredInterrupt()
{
    sigset_t interrupt;
    sigemptyset (&interrupt);
    sigaddset (&interrupt, SIGINT);
    sigset_t previous;
    // When SIGINT was already blocked, say by an enclosing instance, blocked stays false and this
    // destructor leaves the mask alone.
    blocked = pthread_sigmask (SIG_BLOCK, &interrupt, &previous) == 0 && sigismember (&previous, SIGINT) == 0;
}

DeferredInterrupt::~DeferredInterrupt()
{
    if (! blocked)
        return;
    sigset_t interrupt;
    sigemptyset (&interrupt);
    sigaddset (&interrupt, SIGINT);
    pthread_sigmask (SIG_UNBLOCK, &interrupt, nullptr);
}
#else
DeferredInterrupt::DeferredInterrupt() = default;
DeferredInterrupt::~DeferredInterrupt() = default;
#endif
} // namespace qorm::platform
