#pragma once

#include <cstddef>
#include <cstdint>

namespace qorm
{
// The length of the well-formed UTF-8 sequence at the start of the bytes (no
// truncated, overlong or surrogate forms, nothing past U+10FFFF), or 0 when none
// starts there. length is the number of bytes available; at least 1.
size_t utf8SequenceLength (const uint8_t* text, size_t length) noexcept;

// Well-formed UTF-8: no stray continuation bytes, no truncated, overlong or surrogate
// sequences, nothing past U+10FFFF. Text from outside is checked with it before
// anything steps through it by characters (JUCE's readers assume it).
bool isWellFormedUtf8 (const uint8_t* text, size_t length) noexcept;
} // namespace qorm
