#include "core/RecoveryStorageNotice.h"

#include "core/JsonValues.h"

#include <limits>

namespace qorm
{
namespace
{
constexpr juce::int64 headroomBytes = 268435456; // 256 MiB beside the render itself
}

juce::String recoveryStorageNotice (const juce::var& status, juce::int64 dataBytes)
{
    const auto& available = status["available_bytes"];

    if (! (bool) status["enabled"] || ! isInteger (available))
        return {};

    const auto bytes = (juce::int64) available;

    if (bytes == 0)
        return "Recovery storage is full. New renders won't have seven-day recovery.";

    // A size so large that adding the headroom would overflow exceeds any space.
    const bool tooLarge = dataBytes > std::numeric_limits<juce::int64>::max() - headroomBytes;

    if (tooLarge || bytes < dataBytes + headroomBytes)
        return "Recovery storage is low. This render may not have seven-day recovery.";

    return {};
}
} // namespace qorm
