#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qorm
{
// The page's result audio, read on a background thread as soon as its address is
// published, so the page's request for it is answered without reading a file on the
// message thread. One address at a time: a newer one takes its place. Message thread.
class WorkspaceResultPrefetch
{
public:
    // Files larger than this are left to be read when asked for.
    static constexpr juce::int64 maxBytes = 512ll * 1024 * 1024;

    // Reads file for address unless that read is made or under way already.
    void prepare (const juce::String& address, const juce::File& file);

    // A claim on the bytes read for address, or none for another address. Called on any
    // thread, the claim waits for the read and hands its bytes over once; none after it
    // failed or once they were taken.
    std::function<std::optional<std::vector<std::byte>>()> claim (const juce::String& address) const;

    // The read for address is done (made or failed): for tests and the benchmarks.
    bool isSettled (const juce::String& address) const;

private:
    struct Slot;
    std::shared_ptr<Slot> slot;
};
} // namespace qorm
