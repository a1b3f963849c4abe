/*
 * Collects events and violations in two separate lists behind one mutex; readers get copies, so
 * what they hold stays the same while other threads go on adding.
 */
#include "tests/support/plugin/AraHostLog.h"

namespace qorm::test
{
void AraHostLog::note (const juce::String& event)
{
    const std::lock_guard<std::mutex> lock (mutex);
    eventList.add (event);
}

void AraHostLog::violation (const juce::String& what)
{
    const std::lock_guard<std::mutex> lock (mutex);
    violationList.add (what);
}

juce::StringArray AraHostLog::events() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return eventList;
}

juce::StringArray AraHostLog::violations() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return violationList;
}

void AraHostLog::clear()
{
    // One lock covers both lists, so no entry can arrive between the two clears.
    const std::lock_guard<std::mutex> lock (mutex);
    eventList.clear();
    violationList.clear();
}
} // namespace qorm::test
