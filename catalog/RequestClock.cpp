#include "catalog/RequestClock.h"

namespace qorm
{
RequestClock RequestClock::wallClock()
{
    return { [] { return juce::Time::currentTimeMillis(); }, [] (int ms) { juce::Thread::sleep (ms); } };
}

bool RequestClock::waitUnless (int ms, const std::function<bool()>& stop) const
{
    // Short enough that a cancel is honoured quickly, long enough not to spin.
    constexpr int sliceMs = 50;
    const auto until = nowMs() + ms;
    for (;;)
    {
        if (stop != nullptr && stop())
            return false;
        const auto left = until - nowMs();
        if (left <= 0)
            return true;
        sleepMs ((int) juce::jmin<juce::int64> (left, sliceMs));
    }
}
} // namespace qorm
