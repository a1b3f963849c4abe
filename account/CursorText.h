#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The characters of the service's paging cursors.
inline constexpr const char* cursorAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

// At most maxLength code points, all from the cursor alphabet; the empty text passes.
inline bool isCursorText (const juce::String& text, int maxLength)
{
    return text.length() <= maxLength && text.containsOnly (cursorAlphabet);
}
} // namespace qorm
