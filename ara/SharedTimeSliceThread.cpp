#include "ara/SharedTimeSliceThread.h"

#include "ara/AraFactoryIdentity.h"

namespace qorm
{
namespace
{
// Never owns the thread: a weak reference, so that a dying thread (count zero) is
// never handed out again. The spin lock guards only the lookup or the creation.
struct SampleThreadHolder
{
    juce::SpinLock lock;
    std::weak_ptr<SharedTimeSliceThread> current;
};

SampleThreadHolder& sampleThreadHolder()
{
    static SampleThreadHolder holder;
    return holder;
}

constexpr int stopCheckIntervalMs = 2;
} // namespace

SharedTimeSliceThread::SharedTimeSliceThread (const juce::String& threadName)
    : juce::TimeSliceThread (threadName)
{
}

SharedTimeSliceThread::~SharedTimeSliceThread()
{
    if (isThreadRunning())
    {
        signalThreadShouldExit();
        notify();
        while (isThreadRunning())
            juce::Thread::sleep (stopCheckIntervalMs);
    }
}

juce::String sharedSampleThreadName()
{
    return juce::String (araFactoryIdentity (currentAraProgram()).plugInName) + " ARA Sample Reading Thread";
}

std::shared_ptr<SharedTimeSliceThread> acquireSharedSampleThread()
{
    auto& holder = sampleThreadHolder();
    const juce::SpinLock::ScopedLockType lock (holder.lock);

    // lock() raises the count with a compare-and-swap that never raises it from zero.
    if (auto alive = holder.current.lock())
        return alive;

    auto made = std::make_unique<SharedTimeSliceThread> (sharedSampleThreadName());
    made->startThread (juce::Thread::Priority::high);
    // A separate control block; should it fail to allocate, the new thread is destroyed.
    std::shared_ptr<SharedTimeSliceThread> shared (made.release());
    holder.current = shared;
    return shared;
}
} // namespace qorm
