#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace qorm
{
// Finished waveform overviews of clips as serialized thumbnail bytes, keyed by the
// clip's audio key, so a reopened or second timeline view draws them at once. One per
// ARA document or per processor, shared by its views; bounded in bytes and entries,
// least recently used first out. Callers encode before store and decode after lookup,
// never under the lock.
class TimelineWaveformCache
{
public:
    static constexpr int64_t byteBudget = 16 * 1024 * 1024;
    static constexpr int64_t maxEntries = 64;

    // The cache owns bytes from the call on. Only an overview that covers more
    // samples than the stored one replaces it; either way the key counts as used.
    void store (const juce::String& key, juce::MemoryBlock bytes, int64_t samplesFinished);

    // A copy of the stored bytes; empty when the key is absent or holds none.
    juce::MemoryBlock lookup (const juce::String& key);

    int64_t getTotalBytes() const;   // test seam
    int64_t getUseCounter() const;   // test seam
    size_t getNumEntries() const;   // test seam
    bool contains (const juce::String& key) const;   // test seam

private:
    struct Entry
    {
        juce::MemoryBlock bytes;
        int64_t size = 0;
        int64_t samplesFinished = 0;
        int64_t lastUse = 0;
    };

    void evictLeastUsed();

    // std::string orders keys by their raw UTF-8 bytes.
    mutable std::mutex lock;
    std::map<std::string, Entry> entries;
    int64_t totalBytes = 0;
    int64_t useCounter = 0;
};
} // namespace qorm
