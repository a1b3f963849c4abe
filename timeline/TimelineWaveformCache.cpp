#include "timeline/TimelineWaveformCache.h"

namespace qorm
{
void TimelineWaveformCache::store (const juce::String& key, juce::MemoryBlock bytes, int64_t samplesFinished)
{
    const auto size = (int64_t) bytes.getSize();
    if (key.isEmpty() || size == 0 || size > byteBudget || samplesFinished <= 0)
        return;

    // Whatever bytes holds on return (the new block when it was not taken, the old one
    // after a swap) is freed after the lock is released.
    auto name = key.toStdString();
    const std::lock_guard<std::mutex> guard (lock);
    auto& entry = entries[std::move (name)];
    entry.lastUse = ++useCounter;
    if (entry.samplesFinished >= samplesFinished)
        return;

    totalBytes -= entry.size;
    entry.bytes.swapWith (bytes);
    entry.size = size;
    entry.samplesFinished = samplesFinished;
    totalBytes += size;

    while ((int64_t) entries.size() > maxEntries || totalBytes > byteBudget)
        evictLeastUsed();
}

void TimelineWaveformCache::evictLeastUsed()
{
    // Strictly smaller wins, so among equal stamps the first in key order goes.
    auto oldest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->second.lastUse < oldest->second.lastUse)
            oldest = it;
    totalBytes -= oldest->second.size;
    entries.erase (oldest);
}

juce::MemoryBlock TimelineWaveformCache::lookup (const juce::String& key)
{
    const auto name = key.toStdString();
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = entries.find (name);
    if (found == entries.end())
        return {};
    found->second.lastUse = ++useCounter;
    return found->second.bytes;
}

int64_t TimelineWaveformCache::getTotalBytes() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return totalBytes;
}

int64_t TimelineWaveformCache::getUseCounter() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return useCounter;
}

size_t TimelineWaveformCache::getNumEntries() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return entries.size();
}

bool TimelineWaveformCache::contains (const juce::String& key) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return entries.count (key.toStdString()) != 0;
}
} // namespace qorm
