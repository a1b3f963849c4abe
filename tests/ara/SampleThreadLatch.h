#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace qorm::test
{
// Holds the sample-reading thread inside a time slice until released: every other
// client waits meanwhile, and the thread's destructor, which waits for the running
// slice, stays open.
struct SampleThreadLatch : juce::TimeSliceClient
{
    int useTimeSlice() override
    {
        entered.store (true);
        release.wait();
        return -1;
    }

    void holdUntilEntered (juce::TimeSliceThread& thread)
    {
        thread.addTimeSliceClient (this);
        while (! entered.load())
            juce::Thread::sleep (1);
    }

    std::atomic<bool> entered { false };
    juce::WaitableEvent release;
};
} // namespace qorm::test
