#include "core/BinaryXml.h"

#include "core/Utf8Text.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace qorm
{
namespace
{
constexpr uint32_t binaryXmlMagic = 0x21324356; // "VC2!" read little-endian
constexpr size_t headerSize = 8;

// The deepest element nesting of an XML text, counted without parsing it. Counts
// high, never low: every '<' that may open an element counts, even inside what looks
// like a quoted value (the parser sees no quote in a tag it gave up on), and only a
// closing mark that is surely no value's or section's text is taken off.
int xmlNestingDepth (const char* text, size_t length) noexcept
{
    int depth = 0, deepest = 0;
    bool inTag = false, opening = false;
    char quote = 0;

    for (size_t i = 0; i < length; ++i)
    {
        const auto c = text[i];
        const auto next = i + 1 < length ? text[i + 1] : '\0';
        const bool opens = c == '<' && next != '/' && next != '!' && next != '?';
        if (opens)
            deepest = std::max (deepest, ++depth);

        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (! inTag)
        {
            if (c == '<')
            {
                inTag = true;
                opening = opens;
                if (next == '/')
                    depth = std::max (0, depth - 1);
            }
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '>')
        {
            if (opening && text[i - 1] == '/')
                depth = std::max (0, depth - 1);
            inTag = false;
        }
    }
    return deepest;
}

// A processing instruction anywhere but the declaration that opens the text. JUCE's
// parser steps over one inside an element, then rolls back before it to read the text
// that follows, forever; the program writes none but the declaration, and a '<' inside
// a value is always escaped.
bool hasProcessingInstruction (const char* text, size_t length) noexcept
{
    const std::string_view view (text, length);
    auto from = view.find_first_not_of (" \t\r\n");
    if (from != std::string_view::npos && view.compare (from, 5, "<?xml") == 0)
    {
        const auto end = view.find ("?>", from + 5);
        if (end == std::string_view::npos)
            return true;
        from = end + 2;
    }
    return from != std::string_view::npos && view.find ("<?", from) != std::string_view::npos;
}

// A character reference other than "&#x" with 1 to 8 hex digits or "&#" with 1 to 12
// decimal digits, closed by ';', naming a Unicode scalar value. JUCE's parser steps one
// character past a hex reference that ends early, past the text's end when the text
// ends there; JUCE's writer writes only well-formed hex references.
bool hasMalformedCharacterReference (const char* text, size_t length) noexcept
{
    for (size_t i = 0; i + 1 < length; ++i)
    {
        if (text[i] != '&' || text[i + 1] != '#')
            continue;

        auto at = i + 2;
        const bool hex = at < length && (text[at] == 'x' || text[at] == 'X');
        if (hex)
            ++at;

        const size_t maxDigits = hex ? 8 : 12;
        size_t digits = 0;
        uint64_t code = 0;
        for (; at < length && text[at] != ';'; ++at)
        {
            const auto value = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[at]);
            if (value < 0 || (! hex && value > 9) || ++digits > maxDigits)
                return true;
            code = code * (hex ? 16u : 10u) + (uint64_t) value;
        }

        if (at >= length || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return true;
        i = at;
    }
    return false;
}

// Text between elements (the parser drops white space). The program writes none, and
// JUCE's single-line writer, ours too, dereferences a null line break for an element
// that follows text.
bool holdsText (const juce::XmlElement& xml)
{
    for (const auto* child : xml.getChildIterator())
        if (child->isTextElement() || holdsText (*child))
            return true;
    return false;
}

// "<!DOCTYPE" or "<!ENTITY", in any case, anywhere in the text.
bool hasDeclaration (const char* text, size_t length) noexcept
{
    const auto matchesAt = [text, length] (size_t at, const char* word)
    {
        for (size_t i = 0; word[i] != 0; ++i)
            if (at + i >= length || juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) (unsigned char) text[at + i]) != word[i])
                return false;
        return true;
    };
    for (size_t i = 0; i + 1 < length; ++i)
        if (text[i] == '<' && text[i + 1] == '!' && (matchesAt (i + 2, "DOCTYPE") || matchesAt (i + 2, "ENTITY")))
            return true;
    return false;
}
} // namespace

std::unique_ptr<juce::XmlElement> readBinaryXml (const void* data, size_t sizeInBytes, juce::String* refusal)
{
    const auto refuse = [refusal] (const char* why) -> std::unique_ptr<juce::XmlElement>
    {
        if (refusal != nullptr)
            *refusal = why;
        return {};
    };
    constexpr const char* notAState = "The saved state is damaged or is no QORM state.";

    if (data == nullptr || sizeInBytes <= headerSize)
        return refuse (notAState);

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return refuse (notAState);

    const auto statedLength = static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes + 4));
    // The reader this must match takes the length as a signed 32-bit number.
    if (statedLength == 0 || statedLength > (size_t) std::numeric_limits<int>::max())
        return refuse (notAState);

    // The parser stops at a zero byte anyway; nothing after one is looked at.
    const auto* text = bytes + headerSize;
    const auto length = (size_t) (std::find (text, text + std::min (statedLength, sizeInBytes - headerSize), '\0') - text);

    // JUCE's XML parser steps over multi-byte sequences by their lead byte without
    // checking them: malformed UTF-8 in a damaged state makes it read past the text, or
    // cut a name inside a sequence so that the rewritten state no longer reads back.
    if (length == 0 || ! isWellFormedUtf8 (reinterpret_cast<const uint8_t*> (text), length))
        return refuse (notAState);

    if (hasDeclaration (text, length))
        return refuse (binaryXmlDeclarationRefusal);

    // The parser, the element tree and value trees all recurse once per level: a state
    // nested a hundred thousand deep would overflow the host's stack.
    if (xmlNestingDepth (text, length) > maxBinaryXmlNesting)
        return refuse ("The saved state is nested deeper than any QORM state, so it was not read.");
    if (hasProcessingInstruction (text, length) || hasMalformedCharacterReference (text, length))
        return refuse (notAState);

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) length));
    return xml != nullptr && ! holdsText (*xml) ? std::move (xml) : refuse (notAState);
}

std::unique_ptr<juce::XmlElement> readBinaryXml (const juce::MemoryBlock& block, juce::String* refusal)
{
    return readBinaryXml (block.getData(), block.getSize(), refusal);
}

void writeBinaryXml (const juce::XmlElement& xml, juce::MemoryBlock& block)
{
    juce::MemoryBlock result;
    {
        juce::MemoryOutputStream out (result, false);
        out.writeInt ((int) binaryXmlMagic);
        out.writeInt (0);
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }

    const auto textLength = static_cast<uint32_t> (result.getSize() - headerSize - 1);
    auto* lengthBytes = static_cast<uint8_t*> (result.getData()) + 4;
    for (int i = 0; i < 4; ++i)
        lengthBytes[i] = static_cast<uint8_t> (textLength >> (8 * i));
    block = std::move (result);
}
} // namespace qorm
