#include "core/BinaryXml.h"

#include <limits>

namespace qorm
{
namespace
{
constexpr uint32_t binaryXmlMagic = 0x21324356; // "VC2!" read little-endian
constexpr size_t headerSize = 8;
} // namespace

std::unique_ptr<juce::XmlElement> readBinaryXml (const void* data, size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerSize)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return {};

    const auto statedLength = static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes + 4));
    // The reader this must match takes the length as a signed 32-bit number.
    if (statedLength == 0 || statedLength > (size_t) std::numeric_limits<int>::max())
        return {};

    const auto length = std::min (statedLength, sizeInBytes - headerSize);
    return juce::parseXML (juce::String::fromUTF8 (bytes + headerSize, (int) length));
}

std::unique_ptr<juce::XmlElement> readBinaryXml (const juce::MemoryBlock& block)
{
    return readBinaryXml (block.getData(), block.getSize());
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
