#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// A job identifier from stored state, the page or the service has the 8-4-4-4-12
// layout of a UUID, hexadecimal digits in either case.
bool isValidJobId (const juce::String& text);
} // namespace qorm
