#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm
{
// "Prepare QORM clip": renders one upload body off the message thread. The work never
// looks at the exit signal, so deleting a running thread waits for its render.
class CloudPreparationThread : public juce::Thread
{
public:
    explicit CloudPreparationThread (std::function<void()> work);
    ~CloudPreparationThread() override;

    void run() override;

private:
    std::function<void()> work;

    JUCE_DECLARE_NON_COPYABLE (CloudPreparationThread)
};
} // namespace qorm
