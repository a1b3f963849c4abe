#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// Placeholder until public resources are kept: the page's documents are not stored.
void PluginWorkspaceComponent::cachePublicResource (const juce::Array<juce::var>& args, Completion completion)
{
    juce::ignoreUnused (args);
    completion ({});
}
} // namespace qorm
