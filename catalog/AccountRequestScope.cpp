/*
 * Keeps the account, its cancel flag, its generation and its download states under one lock, so a
 * reader can't see half of a change. The flag is shared by pointer, so a request can still read it
 * after this object is gone.
 */
#include "catalog/AccountRequestScope.h"

namespace qorm
{
AccountRequestScope::AccountRequestScope() : cancelled (std::make_shared<std::atomic<bool>> (false)) {}

AccountRequestScope::~AccountRequestScope() { cancelled->store (true); }

bool AccountRequestScope::rebind (const juce::String& accountId, const juce::String& accessToken)
{
    const juce::ScopedLock scoped (lock);
    // A renewed token for the same account also counts as a new pair.
    if (accountId == account && accessToken == token)
        return false;
    // The old flag is raised before it is replaced, since afterwards this object no longer holds
    // it.
    cancelled->store (true);
    cancelled = std::make_shared<std::atomic<bool>> (false);
    account = accountId;
    token = accessToken;
    ++currentGeneration;
    jobDownloads.clear();
    return true;
}

juce::uint64 AccountRequestScope::generation() const
{
    const juce::ScopedLock scoped (lock);
    return currentGeneration;
}

std::shared_ptr<std::atomic<bool>> AccountRequestScope::cancelFlag() const
{
    const juce::ScopedLock scoped (lock);
    return cancelled;
}

std::optional<JobDownloadStatus> AccountRequestScope::downloadStatus (const juce::String& jobId) const
{
    const juce::ScopedLock scoped (lock);
    if (const auto it = jobDownloads.find (jobId); it != jobDownloads.end())
        return it->second;
    return std::nullopt;
}

std::map<juce::String, JobDownloadStatus> AccountRequestScope::downloads() const
{
    const juce::ScopedLock scoped (lock);
    return jobDownloads;
}

bool AccountRequestScope::setDownloadStatus (juce::uint64 requestGeneration, const juce::String& jobId,
                                             const JobDownloadStatus& status)
{
    const juce::ScopedLock scoped (lock);
    // A request begun at generation 3 that ends after a rebind to 4 stores nothing.
    if (requestGeneration != currentGeneration || jobId.isEmpty())
        return false;
    jobDownloads[jobId] = status;
    return true;
}
} // namespace qorm
