#pragma once

#include <juce_core/juce_core.h>

namespace qorm::test
{
// sox as the independent reader of the WAV files the program writes.
bool soxAvailable();
// The output of "sox --i" for the file, empty when sox fails.
juce::String soxInfo (const juce::File& file);
// One field of that output ("Channels", "Sample Rate", "Precision", "Sample Encoding", ...).
juce::String soxField (const juce::String& info, const juce::String& name);
// The sample count of the file as sox reads it ("sox --i -s"), -1 when sox fails.
juce::int64 soxSampleCount (const juce::File& file);
} // namespace qorm::test
