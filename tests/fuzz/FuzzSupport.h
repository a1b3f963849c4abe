#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorm::fuzz
{
// Each target defines LLVMFuzzerTestOneInput; this support gives the process a private
// HOME before the first input (the readers' per-user folders land there, and go at exit).

// The input as the program turns bytes from outside into text.
juce::String utf8Text (const uint8_t* data, size_t size);

// A folder of this process's HOME, emptied before each input's use. The readers that
// write files are pointed at it; what they write anywhere else is a finding.
const juce::File& freshScratchFolder();

// An input of several messages or replies, split at every separator; the separator
// itself belongs to no part.
std::vector<juce::MemoryBlock> splitParts (const uint8_t* data, size_t size, const char* separator);

// A reader broke a promise that no crash would show (a file outside its folder, an
// id the guards let through): reported as a crash, so libFuzzer keeps the input.
[[noreturn]] void fail (const juce::String& what);

// Fails unless every file and folder under root lies inside one of the allowed
// folders (or is one of them, or of their parents).
void expectNothingOutside (const juce::File& root, const juce::Array<juce::File>& allowed);

// Fails when text that a reader took as an id is no plain file name (isPlainFileName):
// the program lets ids stand in file names.
void expectPlainFileName (const juce::String& text, const char* what);
} // namespace qorm::fuzz
