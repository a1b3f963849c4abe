#include "account/UrlDecode.h"

#include "core/Utf8Text.h"

#include <vector>

namespace qorm
{
namespace
{
void appendEscapedBytes (juce::String& out, std::vector<juce::uint8>& bytes)
{
    for (size_t at = 0; at < bytes.size();)
    {
        // A byte that starts no well-formed sequence stands for the character of its
        // own value; a well-formed one keeps JUCE's reader inside it.
        const auto length = utf8SequenceLength (bytes.data() + at, bytes.size() - at);
        const auto c = length > 1 ? *juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes.data() + at))
                                  : (juce::juce_wchar) bytes[at];
        if (c != 0)     // a text cannot hold a NUL character
            out += juce::String::charToString (c);
        at += juce::jmax ((size_t) 1, length);
    }
    bytes.clear();
}
} // namespace

juce::String urlDecode (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());

    // Escaped bytes are gathered while they run on, so a character escaped as
    // several bytes decodes as one.
    std::vector<juce::uint8> escaped;
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        const auto c = *p;

        if (c == '%')
        {
            auto digits = p + 1;
            const int high = juce::CharacterFunctions::getHexDigitValue (*digits);
            const int low = high >= 0 ? juce::CharacterFunctions::getHexDigitValue (*(digits + 1)) : -1;

            if (high >= 0 && low >= 0)
            {
                escaped.push_back ((juce::uint8) ((high << 4) | low));
                p += 3;
                continue;
            }
        }

        appendEscapedBytes (out, escaped);
        out += c == '+' ? juce::String (" ") : juce::String::charToString (c);
        ++p;
    }

    appendEscapedBytes (out, escaped);
    return out;
}
} // namespace qorm
