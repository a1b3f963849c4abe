#include "core/UuidText.h"

namespace qorm
{
bool isNonNilUuidText (const juce::String& text) noexcept
{
    if (text.length() != 36)
        return false;

    int digits = 0;
    int firstNonZero = -1; // position among the hexadecimal digits

    for (auto p = text.getCharPointer(); ! p.isEmpty() && digits < 32;)
    {
        const auto value = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());

        if (value < 0)
            continue;

        if (value != 0 && firstNonZero < 0)
            firstNonZero = digits;

        ++digits;
    }

    const int pairedDigits = digits - digits % 2;
    return firstNonZero >= 0 && firstNonZero < pairedDigits;
}
} // namespace qorm
