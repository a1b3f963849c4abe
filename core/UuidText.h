#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The identifier test of microphone ids and clone reference ids: exactly 36
// characters (the canonical UUID length, counted in code points), whose hexadecimal
// digits, read in order two per byte with every other character skipped, give a
// first 16 bytes that are not all zero. Dash positions are not checked; an unpaired
// last digit is dropped and missing bytes count as zero.
bool isNonNilUuidText (const juce::String& text) noexcept;
} // namespace qorm
