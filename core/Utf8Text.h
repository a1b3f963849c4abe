#pragma once

#include <cstddef>
#include <cstdint>

namespace qorm
{
// Well-formed UTF-8: no stray continuation bytes, no truncated, overlong or surrogate
// sequences, nothing past U+10FFFF. Text from outside is checked with it before
// anything steps through it by characters (JUCE's readers assume it).
bool isWellFormedUtf8 (const uint8_t* text, size_t length) noexcept;
} // namespace qorm
