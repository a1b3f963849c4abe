#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

namespace qorm
{
// Per-job state of the workspace result downloads that a processor runs. Downloads
// hold the shared cancel flag; the registry raises it when it goes away with its
// processor, so a download still running knows its owner is gone.
struct ResultDownloadRegistry
{
    struct Entry
    {
        bool busy = false;
        juce::String message;
        double nextTryMs = 0.0;
        int lastStatus = 0;
    };

    ResultDownloadRegistry() = default;
    ~ResultDownloadRegistry() { cancelled->store (true); }

    juce::String activeJobId, lastMessage;
    std::map<juce::String, Entry> entries;
    uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>> (false);

    JUCE_DECLARE_NON_COPYABLE (ResultDownloadRegistry)
};
} // namespace qorm
