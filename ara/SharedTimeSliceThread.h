#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qorm
{
// The process's one ARA sample-reading thread: every document controller and every
// playback renderer holds a share, and the last share to go stops it.
class SharedTimeSliceThread : public juce::TimeSliceThread
{
public:
    explicit SharedTimeSliceThread (const juce::String& threadName);

    // Waits for a running client call to return, however long it takes, so that no
    // client buffer is freed under it.
    ~SharedTimeSliceThread() override;
};

// The program's name followed by " ARA Sample Reading Thread".
juce::String sharedSampleThreadName();

// A share of the running thread, or of a new one started now when no share is left
// (also while the last one is still being destroyed on another thread).
std::shared_ptr<SharedTimeSliceThread> acquireSharedSampleThread();
} // namespace qorm
