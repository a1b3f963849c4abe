#pragma once

#include "account/AccountGenerations.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace qorm
{
// What an account refresh was started under: its results apply only while the
// processor's account state still belongs to the token and neither counter moved.
struct RefreshStamp
{
    juce::String token;
    std::int64_t requestGeneration = 0;    // the sign-in generation, which every sign-in request and sign-out moves
    std::uint64_t refreshGeneration = 0;
};

// The processor's account state as its refresh callbacks see it on pool threads.
// Held through a shared pointer, so a callback that outlives the processor still
// finds it; once the processor is gone no refresh is current any more.
class AccountRecord
{
public:
    // Any thread.
    AccountGenerations generations;
    std::atomic<std::uint64_t> creditBalance { 0 };

    juce::String getStateToken() const;
    // The token the processor's limits and account state now belong to; the old one back.
    juce::String exchangeStateToken (const juce::String& token);
    juce::String getJobStatusText() const;
    void setJobStatusText (const juce::String& text);

    bool isCurrent (const RefreshStamp& stamp) const;
    // Stores the balance of a refresh in one step with the test that it is current,
    // so a sign-out meanwhile cannot be overwritten. The balance it replaced, or
    // nothing when the refresh is stale.
    std::optional<std::uint64_t> storeBalanceIfCurrent (const RefreshStamp& stamp, std::uint64_t balance);
    // Clears the job status line unless a job is under way ("Processing...").
    void clearJobStatusIfCurrent (const RefreshStamp& stamp);

    // Message thread only: the sign-in page's request state and the refresh in flight.
    bool requestBusy = false, requestSucceeded = false;
    juce::String action, message;   // "signin", "signup", "reset" or "checking"; the page's notice
    juce::var pageDraft;            // the page's form as last presented
    bool refreshPending = false;
    juce::String accountId;         // the account identifier of the session, for the next editor

private:
    bool isCurrentLocked (const RefreshStamp& stamp) const;

    mutable std::mutex lock;   // the two texts; the refresh test goes under it too
    juce::String stateToken, jobStatusText;
};
} // namespace qorm
