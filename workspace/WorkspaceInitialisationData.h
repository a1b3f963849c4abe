#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace qorm
{
// What the workspace page finds in window.__JUCE__.initialisationData before its first
// script runs, name and value, in the order they are registered. The values are fixed
// for the view's lifetime: a reload sees the same ones.
std::vector<std::pair<juce::String, juce::var>> workspaceInitialisationData (bool catalogProviderSet,
                                                                              const juce::var& publicResources,
                                                                              bool captureBusy);
} // namespace qorm
