/*
 * Collects a file in memory from decoded parts that must arrive without gaps. begin sets the name
 * and size limit, append extends the received bytes, and takeBytes moves them out. receivedCount,
 * not the block's size, says how much is real data.
 */
#include "workspace/BridgeFileTransfer.h"

#include "workspace/WorkspaceBinaryParts.h"

#include <algorithm>
#include <utility>

namespace qorm
{
namespace
{
constexpr int maxNameLength = 256;

bool isPlainFileName (const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= maxNameLength && ! name.containsAnyOf ("/\\\r\n");
}
} // namespace

bool BridgeFileTransfer::begin (const juce::String& id, const juce::String& fileName, juce::int64 size)
{
    *this = {};
    if (! isPlainFileName (fileName) || size < 1 || size > maxBridgeFileBytes)
        return false;
    requestId = id;
    name = fileName;
    declaredSize = size;
    return true;
}

bool BridgeFileTransfer::append (juce::int64 offset, const juce::String& data)
{
    juce::MemoryBlock decoded;
    // The offset must equal the count so far, which refuses repeated, skipped and reordered parts.
    // All checks come before received is touched.
    if (offset != (juce::int64) receivedCount || ! decodeStandardBase64 (data, maxBridgePartCharacters, decoded)
        || decoded.isEmpty()
        || (juce::int64) (receivedCount + decoded.getSize()) > declaredSize)
        return false;

    // Room grows by doubling, up to the declared size, so the bytes are not copied once per part.
    const auto needed = receivedCount + decoded.getSize();
    // With 1000000 bytes declared and parts of 196608, the room goes 196608, 393216, 786432, then
    // 1000000.
    if (needed > received.getSize())
        received.setSize ((size_t) std::min<juce::int64> (declaredSize, (juce::int64) std::max (needed, 2 * received.getSize())));
    received.copyFrom (decoded.getData(), (int) receivedCount, decoded.getSize());
    receivedCount = needed;
    return true;
}

juce::MemoryBlock BridgeFileTransfer::takeBytes()
{
    // Completeness is not checked here, so callers ask isComplete first; the id and name stay
    // until the next begin.
    received.setSize (receivedCount);
    receivedCount = 0;
    return std::exchange (received, {});
}
} // namespace qorm
