#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm
{
// Files cross the workspace bridge as standard Base64 text in parts, at most 20 MiB
// either way.
inline constexpr juce::int64 maxBridgeFileBytes = 20971520;
inline constexpr size_t bridgePartBytes = 196608;          // encodes to exactly the largest part text
inline constexpr size_t maxBridgePartCharacters = 262144;

// Standard Base64 with padding, the same text as juce::Base64::toBase64.
juce::String toStandardBase64 (const void* data, size_t size);

// The bytes as Base64 parts of bridgePartBytes (the last one holds the rest), in
// order of offset.
void forEachBase64Part (const juce::MemoryBlock& bytes,
                        const std::function<void (juce::int64 offset, const juce::String& data)>& part);

// Decodes standard Base64 (RFC 4648: '+' and '/', '=' only to pad the final group)
// of at most maxCharacters characters into out, replacing its contents. Anything else
// (another alphabet, white space, a missing or misplaced pad, non-ASCII text) is
// refused: false, with out emptied.
bool decodeStandardBase64 (const juce::String& text, size_t maxCharacters, juce::MemoryBlock& out);
} // namespace qorm
