#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The blend a newly arrived result starts at: layered results (doubles, choir,
// harmony stacks, a harmony at a non-zero interval) come in partly mixed with the
// unprocessed voice (0.35), single-voice results fully processed (1.0). Takes a job
// body with "operations" or a user-interface selection, which is converted first.
float parseVoiceOperations (const juce::var& selection);
} // namespace qorm
