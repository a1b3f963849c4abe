#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qorm::test
{
// One of the host's own threads (the preparing thread, the audio thread): runs the
// tasks handed to it one at a time, in order.
class AraHostThread : private juce::Thread
{
public:
    explicit AraHostThread (const juce::String& name);
    ~AraHostThread() override;

    // Runs the task here and returns once it has finished. Called on the message
    // thread, that thread keeps delivering its messages meanwhile, as a DAW's does: a
    // VST3 prepare takes the message manager lock from whichever thread calls it.
    void perform (std::function<void()> task);

    bool isCurrentThread() const noexcept { return juce::Thread::getCurrentThreadId() == getThreadId(); }
    using juce::Thread::getThreadId;

private:
    void run() override;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
};
} // namespace qorm::test
