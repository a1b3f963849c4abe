#include "account/UrlDecode.h"

#include <vector>

namespace qorm
{
namespace
{
// The length of the well-formed UTF-8 sequence at bytes[at] (no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0 when none starts there.
size_t utf8SequenceLength (const std::vector<juce::uint8>& bytes, size_t at, juce::juce_wchar& decoded)
{
    const auto lead = bytes[at];
    size_t length = 0;
    juce::juce_wchar value = 0, minimum = 0;

    if (lead < 0x80)               { decoded = lead; return 1; }
    else if ((lead & 0xe0) == 0xc0) { length = 2; value = lead & 0x1f; minimum = 0x80; }
    else if ((lead & 0xf0) == 0xe0) { length = 3; value = lead & 0x0f; minimum = 0x800; }
    else if ((lead & 0xf8) == 0xf0) { length = 4; value = lead & 0x07; minimum = 0x10000; }
    else                            return 0;

    if (at + length > bytes.size())
        return 0;

    for (size_t i = 1; i < length; ++i)
    {
        const auto next = bytes[at + i];
        if ((next & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3f);
    }

    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;

    decoded = value;
    return length;
}

void appendEscapedBytes (juce::String& out, std::vector<juce::uint8>& bytes)
{
    for (size_t at = 0; at < bytes.size();)
    {
        juce::juce_wchar c = 0;
        auto length = utf8SequenceLength (bytes, at, c);
        if (length == 0)
        {
            c = bytes[at];
            length = 1;
        }
        if (c != 0)     // a text cannot hold a NUL character
            out += juce::String::charToString (c);
        at += length;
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
