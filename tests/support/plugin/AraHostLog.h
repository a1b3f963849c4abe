#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace qorm::test
{
// What the test host saw of a session: its own model calls in order, and every
// breach of the ARA contract it caught on either side (the plug-in's calls come from
// any thread, so both lists are guarded).
class AraHostLog
{
public:
    void note (const juce::String& event);
    void violation (const juce::String& what);

    juce::StringArray events() const;
    juce::StringArray violations() const;
    void clear();

private:
    mutable std::mutex mutex;
    juce::StringArray eventList, violationList;
};
} // namespace qorm::test
