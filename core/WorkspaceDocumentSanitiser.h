#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// A cleaned deep copy of what the workspace page sent: objects keep only allow-listed
// members (the settings objects among them pass through their normalisers, at any
// depth), arrays their first 100 elements, texts their first 2048 characters; depth 7
// and below becomes null, and so does anything JSON cannot carry or a non-finite
// number. Never fails; depth is 0 for a top-level call.
juce::var sanitiseSelection (const juce::var& value, int depth);
} // namespace qorm
