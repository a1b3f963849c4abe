#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// Placeholder until publishing of the workspace state is built: nothing is sent, so no
// state is ever delivered and a ready page waits for one without a reload.
void PluginWorkspaceComponent::publishWorkspaceState (bool force)
{
    juce::ignoreUnused (force);
}
} // namespace qorm
