#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// "Qorm" in the user's documents folder, created with its parents when missing. The
// empty (invalid) File when a plain file stands in its place or it cannot be made:
// callers then treat it as no local storage.
juce::File documentsFolder();
} // namespace qorm
