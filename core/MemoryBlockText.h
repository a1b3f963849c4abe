#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The text juce::MemoryBlock::toBase64Encoding writes (the byte count, a dot, and one
// character of its alphabet per six bits), as saved states hold their clips' states.
// Read into block only when it is exactly that and at most maxCharacters long: JUCE's
// decoder takes memory for whatever count the text names (a negative one wraps to all
// of it) and skips stray characters. False, block untouched, otherwise.
bool readMemoryBlockText (const juce::String& text, int maxCharacters, juce::MemoryBlock& block);
} // namespace qorm
