#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The identifier test of clone reference ids and the page's request ids: the canonical
// UUID form, 8-4-4-4-12 hexadecimal digits (either case) joined by dashes at exactly
// those places, not all of them zero. Nothing else passes, so an id that passes can
// stand in a file name.
bool isNonNilUuidText (const juce::String& text) noexcept;

// The looser test of ids that only go back to the service (microphone ids, the job ids
// of result reports): exactly 36 characters (counted in code points), whose
// hexadecimal digits, read in order two per byte with every other character skipped,
// give a first 16 bytes that are not all zero. Dash positions are not checked; an
// unpaired last digit is dropped and missing bytes count as zero. Never for text that
// becomes part of a file name.
bool hasNonNilUuidDigits (const juce::String& text) noexcept;
} // namespace qorm
