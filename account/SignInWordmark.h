#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The wordmark "logo.png" that the sign-in pages show (116 x 39, PNG), embedded in
// the program so the pages need no file or network.
juce::MemoryBlock signInWordmarkPng();
} // namespace qorm
