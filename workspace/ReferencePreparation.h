#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm
{
// A clone reference as the page hands it over, prepared for preview and upload: a
// 16-bit mono WAV at 44100 Hz of 7 to 300 seconds. A recall checks that the saved file
// is still the one that was saved, decodes it to the same rules (2 seconds suffice)
// and hands back the saved file's own bytes. Works on its own copies only, so it runs
// on any thread; keepGoing is asked between decoded blocks.
struct PreparedReferenceAudio
{
    juce::MemoryBlock bytes;
    juce::String error;   // empty on success
};

inline constexpr double preparedReferenceRate = 44100.0;

PreparedReferenceAudio prepareReferenceAudio (const juce::MemoryBlock& received, const juce::String& name,
                                              bool isRecall, const juce::var& savedReference,
                                              const std::function<bool()>& keepGoing);

// The decoder picks its reader by the file's extension: the name's text from its last
// '.', unless a '\' follows that.
juce::String referenceFileSuffix (const juce::String& name);
} // namespace qorm
