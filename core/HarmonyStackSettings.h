#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The harmony stack object: {"scale", "parts": [{"interval", "takes", "voice"}], "width"},
// one to seven parts with at most 14 takes in all. Each part's "voice" is null (the
// part has no voice of its own) or {"voice", "model_reference", "transpose",
// "microphone"}. Returns a newly built object or void; never throws, logs or
// changes its argument.
juce::var normaliseHarmonyStackSettings (const juce::var& value);

// A key followed by a mode: "A" to "G", an optional "#" or "b", then "maj" or "min"
// (Cmaj, F#min, Bbmaj). Shared by the harmony stack and the choir.
bool isValidKeyAndMode (const juce::String& scale);
} // namespace qorm
