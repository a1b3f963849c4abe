#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace qorm
{
// One job's result download as the history list shows it.
struct JobDownloadStatus
{
    bool busy = false;
    juce::String message;
    juce::int64 retryAtMs = 0;   // milliseconds since 1970; no new download before it
    int lastStatus = 0;          // HTTP status of the last try
};

// The account that the processor's account-bound background requests (history,
// result downloads) run for. Every request takes the cancel flag and the generation
// current when it starts: a new account raises the flag, so the old requests give
// up, and their late results carry an older generation and are dropped. Any thread.
class AccountRequestScope
{
public:
    AccountRequestScope();
    ~AccountRequestScope();   // raises the flag: requests still running learn their owner is gone

    // The same pair changes nothing (false). A new pair cancels the old requests,
    // installs a fresh flag, raises the generation and forgets the downloads (true).
    bool rebind (const juce::String& accountId, const juce::String& accessToken);

    juce::uint64 generation() const;
    std::shared_ptr<std::atomic<bool>> cancelFlag() const;

    std::optional<JobDownloadStatus> downloadStatus (const juce::String& jobId) const;
    std::map<juce::String, JobDownloadStatus> downloads() const;
    // Stores the status of a result that belongs to the given generation; a result of
    // an older one is dropped (false).
    bool setDownloadStatus (juce::uint64 requestGeneration, const juce::String& jobId, const JobDownloadStatus& status);

private:
    mutable juce::CriticalSection lock;
    juce::String account, token;
    juce::uint64 currentGeneration = 0;
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::map<juce::String, JobDownloadStatus> jobDownloads;

    JUCE_DECLARE_NON_COPYABLE (AccountRequestScope)
};
} // namespace qorm
