/*
 * Walks bytes one UTF-8 sequence at a time: the lead byte fixes how many continuation bytes follow
 * and the range of the first, and the whole-text check repeats this until the bytes end or a
 * sequence fails.
 */
#include "core/Utf8Text.h"

namespace qorm
{
size_t utf8SequenceLength (const uint8_t* text, size_t length) noexcept
{
    const auto lead = text[0];
    if (lead < 0x80)
        return 1;

    // Continuation bytes lie in 0x80..0xbf; the lead byte narrows the first one.
    size_t extra = 0;
    uint8_t low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf)
        extra = 1;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        extra = 2;
        // 0xe0 0x80 0x80 is refused here, as 0x80 is below 0xa0; it would be an overlong form of
        // U+0000.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        extra = 3;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    else
        return 0;

    // With extra = 2, at least 3 bytes must be available, so the loop never reads past the end.
    if (length <= extra)
        return 0;
    for (size_t k = 1; k <= extra; ++k)
    {
        const auto c = text[k];
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf))
            return 0;
    }
    return extra + 1;
}

bool isWellFormedUtf8 (const uint8_t* text, size_t length) noexcept
{
    // Empty text skips the loop and counts as well formed.
    for (size_t i = 0; i < length;)
    {
        const auto n = utf8SequenceLength (text + i, length - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}
} // namespace qorm
