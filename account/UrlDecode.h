#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Decodes a URL-encoded value (the voice name the voice-library page hands over):
// "+" is a space and "%" with two hexadecimal digits an escaped byte. Escaped bytes
// that form UTF-8 decode as UTF-8 ("%C3%A9" is "é"); a byte that does not stands
// for the character of its own value ("%E9" is "é" too). A "%" without two digits
// after it stays as it is, and so does every other character.
juce::String urlDecode (const juce::String& text);
} // namespace qorm
