#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The capability document given to the workspace page ("qormWorkspaceCapabilities"):
// one integer level per feature the program serves, in a fixed order. The model
// display is served only when the view has a catalogue provider.
juce::var workspaceCapabilities (bool hasCatalogProvider);
} // namespace qorm
