#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// A file the page sends across the bridge: a begin that names it and gives its size,
// Base64 parts in order of offset, then an end. Each check refuses without keeping
// anything partial; the owner decides what a refusal tells the page.
struct BridgeFileTransfer
{
    juce::String requestId, name;   // empty id: no transfer
    juce::MemoryBlock received;     // its first receivedCount bytes; room to grow beyond
    size_t receivedCount = 0;
    juce::int64 declaredSize = 0;

    // Starts over for this request; false (and no transfer) for a name that is not a
    // plain file name of up to 256 characters, or a size outside 1 byte to 20 MiB.
    bool begin (const juce::String& id, const juce::String& fileName, juce::int64 size);

    // Appends one part that starts at the bytes received so far, in strict Base64,
    // of 1 to 196608 bytes and within the declared size; false otherwise, appending nothing.
    bool append (juce::int64 offset, const juce::String& data);

    bool isComplete() const noexcept { return (juce::int64) receivedCount == declaredSize; }

    // The bytes received, trimmed to their count; the transfer keeps none of them.
    juce::MemoryBlock takeBytes();
};
} // namespace qorm
