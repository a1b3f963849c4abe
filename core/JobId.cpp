/*
 * Accepts a text by its shape alone: four dashes in fixed places, no fifth, and hexadecimal digits
 * elsewhere.
 */
#include "core/JobId.h"

namespace qorm
{
bool isValidJobId (const juce::String& text)
{
    if (text.length() != 36)
        return false;
    for (int dash : { 8, 13, 18, 23 })
        if (text[dash] != '-')
            return false;
    if (text.removeCharacters ("-").length() != 32)
        return false;
    return text.containsOnly ("0123456789abcdefABCDEF-");
}
} // namespace qorm
