/*
 * Reads one result file in a background task and hands its bytes to the first claim that takes
 * them. The task fills the slot under its lock and wakes the waiters; a claim holds the slot
 * itself, so it still works after a newer address has replaced it. The slot pointer has no lock,
 * so only the function that claim returns may run on another thread.
 */
#include "workspace/WorkspaceResultPrefetch.h"

#include "core/BackgroundRequestPool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qorm
{
// Shared with the read in flight: a slot the editor replaced only loses its bytes.
struct WorkspaceResultPrefetch::Slot
{
    std::mutex lock;
    std::condition_variable settledChanged;
    juce::String address;
    std::optional<std::vector<std::byte>> bytes;
    bool settled = false;
};

void WorkspaceResultPrefetch::prepare (const juce::String& address, const juce::File& file)
{
    // A failed read is not tried again while its address stays the same.
    if (address.isEmpty() || (slot != nullptr && slot->address == address))
        return;
    slot = std::make_shared<Slot>();
    slot->address = address;
    const auto size = file.getSize();
    // Settled without bytes, so a claim returns at once instead of waiting.
    if (size <= 0 || size > maxBytes)
    {
        slot->settled = true;
        return;
    }

    const auto read = [target = slot, file]
    {
        std::optional<std::vector<std::byte>> bytes;
        juce::FileInputStream in (file);
        if (in.openedOk())
        {
            // A short read drops the buffer, so a claim never gets part of a file.
            bytes.emplace ((size_t) std::max<juce::int64> (in.getTotalLength(), 0));
            if (in.read (bytes->data(), (int) bytes->size()) != (int) bytes->size())
                bytes.reset();
        }
        {
            const std::lock_guard<std::mutex> guard (target->lock);
            target->bytes = std::move (bytes);
            target->settled = true;
        }
        target->settledChanged.notify_all();
    };
    // Without this a claim would wait its full 30 seconds for a read that never started.
    if (! launchBackgroundTask (read))
    {
        const std::lock_guard<std::mutex> guard (slot->lock);
        slot->settled = true;
    }
}

std::function<std::optional<std::vector<std::byte>>()> WorkspaceResultPrefetch::claim (const juce::String& address) const
{
    if (slot == nullptr || slot->address != address)
        return {};
    return [target = slot]
    {
        // A local file read; past this the caller reads the file itself.
        constexpr auto longestWait = std::chrono::seconds (30);
        std::unique_lock<std::mutex> guard (target->lock);
        target->settledChanged.wait_for (guard, longestWait, [&target] { return target->settled; });
        // Empties the slot, so a second claim gets nothing.
        return std::exchange (target->bytes, std::nullopt);
    };
}

bool WorkspaceResultPrefetch::isSettled (const juce::String& address) const
{
    if (slot == nullptr || slot->address != address)
        return false;
    const std::lock_guard<std::mutex> guard (slot->lock);
    return slot->settled;
}
} // namespace qorm
