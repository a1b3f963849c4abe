#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qorm
{
// The binary XML wrapping of saved plug-in states, byte-compatible with
// juce::AudioProcessor::copyXmlToBinary / getXmlFromBinary so that model code can read
// and rewrite a state without the audio-processors module: magic "VC2!" (0x21324356),
// 32-bit little-endian text length (the trailing zero not counted), UTF-8 XML, zero byte.

// Null for a block of 8 bytes or less, another magic, a zero length, text that is not
// well-formed UTF-8, elements nested deeper than maxBinaryXmlNesting, a document type
// or entity declaration ("<!DOCTYPE", "<!ENTITY" in any case: nothing of ours writes
// one, and JUCE's parser expands a self-referring entity until the stack runs out), or
// XML that does not parse. The text is read up to its stated length, its first zero
// byte or the end of the block, whichever comes first. When it gives null, `refusal`
// (if given) receives why, as a sentence.
static constexpr int maxBinaryXmlNesting = 256;
std::unique_ptr<juce::XmlElement> readBinaryXml (const void* data, size_t sizeInBytes, juce::String* refusal = nullptr);
std::unique_ptr<juce::XmlElement> readBinaryXml (const juce::MemoryBlock& block, juce::String* refusal = nullptr);

// The sentence readBinaryXml gives for a document with a declaration.
inline constexpr const char* binaryXmlDeclarationRefusal
    = "The saved state declares a document type or entities, which no QORM state holds, so it was not read.";

// Replaces the block's contents.
void writeBinaryXml (const juce::XmlElement& xml, juce::MemoryBlock& block);
} // namespace qorm
