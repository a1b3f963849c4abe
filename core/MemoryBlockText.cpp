/*
 * Decodes a saved block's text only after its digits, length and alphabet have been checked; for
 * example, "3." must be followed by exactly (3 * 8 + 5) / 6 = 4 characters.
 */
#include "core/MemoryBlockText.h"

namespace qorm
{
bool readMemoryBlockText (const juce::String& text, int maxCharacters, juce::MemoryBlock& block)
{
    static const juce::String alphabet (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");
    if (text.length() > maxCharacters)
        return false;
    const auto dot = text.indexOfChar ('.');
    if (dot < 1 || dot > 9 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return false;
    // At most nine digits get here, so bytes * 8 cannot overflow 64 bits.
    const auto bytes = text.substring (0, dot).getLargeIntValue();
    const auto characters = text.length() - dot - 1;
    if (characters != (bytes * 8 + 5) / 6 || ! text.substring (dot + 1).containsOnly (alphabet))
        return false;
    return block.fromBase64Encoding (text);
}
} // namespace qorm
