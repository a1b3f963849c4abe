#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm
{
// The time that background requests wait by: the download's retry waits, the
// preview's status polls and its deadline. Tests hand in a clock that moves only
// when waited on. Any thread.
struct RequestClock
{
    std::function<juce::int64()> nowMs;        // milliseconds since 1970
    std::function<void (int ms)> sleepMs;

    static RequestClock wallClock();   // the computer's own time and sleep

    // Waits about ms in short slices; false as soon as stop answers true.
    bool waitUnless (int ms, const std::function<bool()>& stop) const;
};
} // namespace qorm
