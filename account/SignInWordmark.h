#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The wordmark "logo.png" (1685 x 561, PNG) of the sign-in page and the callback
// pages, embedded in the program so the pages need no file or network.
juce::MemoryBlock signInWordmarkPng();
} // namespace qorm
