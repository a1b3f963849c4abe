#include "core/BinaryXml.h"

#include "core/Utf8Text.h"

#include <algorithm>
#include <limits>

namespace qorm
{
namespace
{
constexpr uint32_t binaryXmlMagic = 0x21324356; // "VC2!" read little-endian
constexpr size_t headerSize = 8;

// The deepest element nesting of an XML text, counted without parsing it. Counts
// high rather than low (a comment that looks like a tag counts), never low.
int xmlNestingDepth (const char* text, size_t length) noexcept
{
    int depth = 0, deepest = 0;
    bool inTag = false, opening = false;
    char quote = 0;

    for (size_t i = 0; i < length; ++i)
    {
        const auto c = text[i];
        if (! inTag)
        {
            if (c == '<')
            {
                inTag = true;
                const auto next = i + 1 < length ? text[i + 1] : '\0';
                opening = next != '/' && next != '!' && next != '?';
                if (opening)
                    deepest = std::max (deepest, ++depth);
                else if (next == '/')
                    depth = std::max (0, depth - 1);
            }
        }
        else if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
        {
            if (opening && i > 0 && text[i - 1] == '/')
                depth = std::max (0, depth - 1);
            inTag = false;
        }
    }
    return deepest;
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

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) length));
    return xml != nullptr ? std::move (xml) : refuse (notAState);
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
