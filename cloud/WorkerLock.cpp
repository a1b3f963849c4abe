/*
 * Takes a lock outright off JUCE threads but polls for it on them, so an exit request ends the
 * attempt; only a held lock is released.
 */
#include "cloud/WorkerLock.h"

namespace qorm
{
WorkerLock::WorkerLock (const juce::CriticalSection& l) : lock (l)
{
    if (juce::Thread::getCurrentThread() == nullptr)
    {
        lock.enter();
        locked = true;
        return;
    }

    while (! (locked = lock.tryEnter()))
    {
        if (juce::Thread::currentThreadShouldExit())
            return;
        juce::Thread::sleep (1);
    }
}

WorkerLock::~WorkerLock()
{
    if (locked)
        lock.exit();
}
} // namespace qorm
