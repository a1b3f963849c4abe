/*
 * Draws random bytes from the kernel and can render them as hex; a failed draw yields an empty
 * string, which callers must check for.
 */
#include "platform/SecureRandom.h"

#include <sys/random.h>
#include <cerrno>
#include <vector>

namespace qorm::platform
{
bool fillSecureRandom (void* buffer, size_t size)
{
    auto* out = static_cast<unsigned char*> (buffer);
    size_t filled = 0;

    while (filled < size)
    {
        const auto n = ::getrandom (out + filled, size - filled, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked, so the loop continues after those already
        // filled.
        filled += (size_t) n;
    }

    return true;
}

juce::String secureRandomHex (int numBytes)
{
    if (numBytes <= 0)
        return {};

    std::vector<unsigned char> bytes ((size_t) numBytes);
    if (! fillSecureRandom (bytes.data(), bytes.size()))
        return {};

    // Group size 0 leaves out spaces: 16 bytes give 32 digits.
    return juce::String::toHexString (bytes.data(), numBytes, 0);
}
} // namespace qorm::platform
