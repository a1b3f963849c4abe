#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm
{
// The processor's record of the account's processing history from the service:
// whose it is, the jobs of the pages loaded so far, the cursor of the next page, the
// last failure text, and the busy, loaded and generation marks of its requests. It
// lives under the clip record's lock (the page builder reads both together); readers
// get deep copies.
class JobHistoryState
{
public:
    struct Fields
    {
        juce::String user;
        juce::Array<juce::var> jobs;
        juce::String nextCursor;
        juce::String message;
        bool busy = false;
        bool loaded = false;
        juce::uint64 generation = 0;
    };

    explicit JobHistoryState (const juce::CriticalSection& clipStateLock);

    Fields read() const;
    // Changes the fields in place under the lock; the jobs given back are copied on
    // the way in, so the record never shares an object with the caller.
    void update (const std::function<void (Fields&)>& change);

private:
    const juce::CriticalSection& lock;
    Fields fields;

    JUCE_DECLARE_NON_COPYABLE (JobHistoryState)
};
} // namespace qorm
