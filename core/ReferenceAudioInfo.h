#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Where a clone reference excerpt lies in its source recording, and its level
// overview: {"start", "seconds", "duration", "name"[, "peaks"]} rebuilt from any JSON
// value, or void. The excerpt is 2 to 20 seconds and ends within the source (one
// sample at 44100 Hz of tolerance); the source is at most 300 seconds; the name is 1
// to 256 characters without "/", "\", CR or LF; up to 200 peaks, each 0 to 1.
juce::var normaliseReferenceAudioInfo (const juce::var& value);
} // namespace qorm
