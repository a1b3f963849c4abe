#include "processor/CloudPreparationThread.h"

namespace qorm
{
CloudPreparationThread::CloudPreparationThread (std::function<void()> f)
    : juce::Thread ("Prepare QORM clip"), work (std::move (f))
{
}

CloudPreparationThread::~CloudPreparationThread()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void CloudPreparationThread::run()
{
    // Calling an empty function would throw out of the thread and end the process.
    if (work != nullptr)
        work();
}
} // namespace qorm
