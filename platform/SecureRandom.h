#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace qorm::platform
{
// Fills the buffer from the operating system's cryptographic source. False only
// when the source fails; the buffer is then not to be used.
bool fillSecureRandom (void* buffer, size_t size);

// Lowercase hexadecimal text of numBytes secure random bytes (two digits each);
// empty when the source fails.
juce::String secureRandomHex (int numBytes);
} // namespace qorm::platform
