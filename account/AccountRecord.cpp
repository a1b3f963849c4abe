/*
 * Keeps the state token and job status text behind one mutex, and lets a refresh callback test its
 * stamp and act on the answer while holding it. A stamp counts as current when its token and both
 * generation counters still match and the processor is alive. Otherwise the balance store and the
 * status clear change nothing.
 */
#include "account/AccountRecord.h"

namespace qorm
{
namespace
{
constexpr const char* processingStatus = "Processing...";
} // namespace

juce::String AccountRecord::getStateToken() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return stateToken;
}

juce::String AccountRecord::exchangeStateToken (const juce::String& token)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto old = stateToken;
    stateToken = token;
    return old;
}

juce::String AccountRecord::getJobStatusText() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return jobStatusText;
}

void AccountRecord::setJobStatusText (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (lock);
    jobStatusText = text;
}

// The caller must already hold the lock: std::mutex is not recursive, so taking it again here
// would deadlock the methods that call this.
bool AccountRecord::isCurrentLocked (const RefreshStamp& stamp) const
{
    return generations.processorAlive.load() && stateToken == stamp.token
           && generations.signIn.load() == stamp.requestGeneration && generations.refresh.load() == stamp.refreshGeneration;
}

bool AccountRecord::isCurrent (const RefreshStamp& stamp) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return isCurrentLocked (stamp);
}

std::optional<std::uint64_t> AccountRecord::storeBalanceIfCurrent (const RefreshStamp& stamp, std::uint64_t balance)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (! isCurrentLocked (stamp))
        return std::nullopt;
    // A returned 0 means a zero balance was replaced, which differs from nullopt, where nothing
    // was stored.
    return creditBalance.exchange (balance);
}

void AccountRecord::clearJobStatusIfCurrent (const RefreshStamp& stamp)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (isCurrentLocked (stamp) && jobStatusText != processingStatus)
        jobStatusText = {};
}
} // namespace qorm
