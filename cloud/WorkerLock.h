#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// A worker thread's hold on a lock that its owner may be holding while it deletes the
// worker and waits for it to end. On a worker the lock is only ever tried, and the try
// is given up once the thread is asked to exit; off a juce::Thread it is simply taken.
class WorkerLock
{
public:
    explicit WorkerLock (const juce::CriticalSection& lock);
    ~WorkerLock();

    bool isLocked() const noexcept { return locked; }

private:
    const juce::CriticalSection& lock;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE (WorkerLock)
};
} // namespace qorm
