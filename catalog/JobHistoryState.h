#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm
{
// The processor's record of the account's processing history from the service:
// whose it is (the access token it was loaded for), the cursor of the next page, the
// last failure text, and the busy, loaded and generation marks of its requests. The
// jobs themselves go into the clip record's job list (mergeJobHistoryPage), which the
// pages and panels draw from; the record lives under that record's lock, so a page's
// jobs and its marks change in one step. Readers get copies.
class JobHistoryState
{
public:
    struct Fields
    {
        juce::String user;
        juce::String nextCursor;
        juce::String message;
        bool busy = false;
        bool loaded = false;
        juce::uint64 generation = 0;
    };

    explicit JobHistoryState (const juce::CriticalSection& clipStateLock);

    Fields read() const;
    // Changes the fields in place under the lock.
    void update (const std::function<void (Fields&)>& change);

private:
    const juce::CriticalSection& lock;
    Fields fields;

    JUCE_DECLARE_NON_COPYABLE (JobHistoryState)
};
} // namespace qorm
