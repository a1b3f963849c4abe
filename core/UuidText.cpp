/*
 * Two tests of 36-character id text, one strict about layout and one that only gathers hexadecimal
 * digits; both walk the text by code points and refuse a value that is all zero.
 */
#include "core/UuidText.h"

namespace qorm
{
bool isNonNilUuidText (const juce::String& text) noexcept
{
    // Counted in code points: a character beyond ASCII is no hexadecimal digit anyway.
    if (text.length() != 36)
        return false;

    bool nonZero = false;
    int index = 0;
    // The index advances in the loop header, so the continue after a dash still counts that
    // position.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++index)
    {
        const auto c = p.getAndAdvance();
        if (index == 8 || index == 13 || index == 18 || index == 23)
        {
            if (c != '-')
                return false;
            continue;
        }
        const auto value = juce::CharacterFunctions::getHexDigitValue (c);
        if (value < 0)
            return false;
        nonZero = nonZero || value != 0;
    }
    return nonZero;
}

bool hasNonNilUuidDigits (const juce::String& text) noexcept
{
    if (text.length() != 36)
        return false;

    int digits = 0;
    int firstNonZero = -1; // position among the hexadecimal digits

    // Reading stops at 32 digits, so a non-zero digit after them cannot make the id pass.
    for (auto p = text.getCharPointer(); ! p.isEmpty() && digits < 32;)
    {
        const auto value = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());

        if (value < 0)
            continue;

        if (value != 0 && firstNonZero < 0)
            firstNonZero = digits;

        ++digits;
    }

    // With 31 digits pairedDigits is 30, so a text whose only non-zero digit is the 31st (position
    // 30) fails.
    const int pairedDigits = digits - digits % 2;
    return firstNonZero >= 0 && firstNonZero < pairedDigits;
}
} // namespace qorm
