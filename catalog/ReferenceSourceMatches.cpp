/*
 * Loads one file into memory and hands its bytes out if their SHA-256 equals the hash in the
 * record. The record picks the path, the hash and the size limits; the bounded read and the hash
 * work on one block, which moves to the caller as the last step.
 */
#include "catalog/ReferenceSourceMatches.h"

#include "core/JsonValues.h"

#include <juce_cryptography/juce_cryptography.h>

namespace qorm
{
namespace
{
constexpr juce::int64 maxSourceBytes = 26464096;
constexpr juce::int64 maxExcerptBytes = 2097152;

bool readWithin (const juce::String& path, juce::int64 minBytes, juce::int64 maxBytes, juce::MemoryBlock& out)
{
    // A path saved on another platform names nothing here.
    if (! juce::File::isAbsolutePath (path))
        return false;

    const juce::File file (path);
    if (! file.existsAsFile() || file.getSize() < minBytes || file.getSize() > maxBytes)
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    // The file may have changed since the size test: read one byte past the limit.
    in.readIntoMemoryBlock (out, (ssize_t) maxBytes + 1);
    // A file that grew past the limit yields maxBytes + 1 bytes and is refused here; one that
    // shrank below minBytes is refused too.
    return (juce::int64) out.getSize() >= minBytes && (juce::int64) out.getSize() <= maxBytes;
}
} // namespace

bool referenceSourceMatches (const juce::var& record, juce::MemoryBlock& audio)
{
    audio.reset();

    // A record with both members is held to its source recording; a failure there does not fall
    // back to the excerpt.
    const bool fromSource = hasMember (record, "sourcePath");
    const auto path = readAsText (memberValue (record, fromSource ? "sourcePath" : "path"));
    const auto expected = readAsText (memberValue (record, fromSource ? "sourceSha256" : "sha256"));

    juce::MemoryBlock bytes;
    if (expected.isEmpty() || ! readWithin (path, fromSource ? 1 : 0, fromSource ? maxSourceBytes : maxExcerptBytes, bytes))
        return false;

    if (juce::SHA256 (bytes).toHexString() != expected)
        return false;

    audio = std::move (bytes);
    return true;
}
} // namespace qorm
