#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Reads the audio of a saved clone reference record for upload, only when the file is
// still the one that was saved: with "sourcePath", the source recording (1 to
// 26464096 bytes) against "sourceSha256"; otherwise the excerpt at "path" (at most
// 2097152 bytes) against "sha256". The bytes are hashed as read, so what is handed
// back is exactly what matched. False, with the block empty, on any failure.
bool referenceSourceMatches (const juce::var& record, juce::MemoryBlock& audio);
} // namespace qorm
