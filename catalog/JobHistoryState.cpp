/*
 * Keeps the history fields behind a lock borrowed by reference, which must outlive this object;
 * update callbacks run while it is held.
 */
#include "catalog/JobHistoryState.h"

namespace qorm
{
JobHistoryState::JobHistoryState (const juce::CriticalSection& clipStateLock) : lock (clipStateLock) {}

JobHistoryState::Fields JobHistoryState::read() const
{
    const juce::ScopedLock scoped (lock);
    return fields;
}

void JobHistoryState::update (const std::function<void (Fields&)>& change)
{
    const juce::ScopedLock scoped (lock);
    change (fields);
}
} // namespace qorm
