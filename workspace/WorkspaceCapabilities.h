#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The capability document given to the workspace page ("qormWorkspaceCapabilities"):
// one integer level per feature the program serves, in a fixed order. The model
// display is served only when the view has a catalogue provider.
juce::var workspaceCapabilities (bool hasCatalogProvider);

// Whether the program offers every level the page's ready message requires
// ("requiredCapabilities": void when absent, else at most 32 {name, version} entries).
// Anything malformed counts as unmet.
bool requiredCapabilitiesMet (const juce::var& required, bool hasCatalogProvider);

// The portrait roots of the ready message's "mediaConfig": 1 to 8 valid portrait
// addresses ending with "/", in the page's order without repeats. The list is taken
// only as a whole: one bad entry, or a malformed value, gives none.
juce::StringArray readPortraitRoots (const juce::var& mediaConfig);
} // namespace qorm
