#include "catalog/JobHistoryState.h"

#include "core/ClipRecordValues.h"

namespace qorm
{
namespace
{
juce::Array<juce::var> copyJobs (const juce::Array<juce::var>& jobs)
{
    juce::Array<juce::var> copy;
    copy.ensureStorageAllocated (jobs.size());
    for (const auto& job : jobs)
        copy.add (detail::copyJsonValue (job));
    return copy;
}
} // namespace

JobHistoryState::JobHistoryState (const juce::CriticalSection& clipStateLock) : lock (clipStateLock) {}

JobHistoryState::Fields JobHistoryState::read() const
{
    const juce::ScopedLock scoped (lock);
    auto copy = fields;
    copy.jobs = copyJobs (fields.jobs);
    return copy;
}

void JobHistoryState::update (const std::function<void (Fields&)>& change)
{
    const juce::ScopedLock scoped (lock);
    change (fields);
    fields.jobs = copyJobs (fields.jobs);
}
} // namespace qorm
