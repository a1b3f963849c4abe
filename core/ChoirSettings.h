#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The choir object: {"ensemble", "width", "seed", "voices"[, "scale"][, "performance"]
// [, "preset"], "octaves"}, with two to seven voices of distinct models, each
// {"voice", "model_reference", "transpose", "microphone"[, "interval"]}. Returns a
// newly built object or void (no valid choir); never throws, logs or changes its
// argument.
juce::var normaliseChoirSettings (const juce::var& value);
} // namespace qorm
