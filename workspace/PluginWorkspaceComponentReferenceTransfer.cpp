#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// Placeholders until the clone reference transfer is built: requests get an empty
// answer and there is never a transfer or a prepared reference to drop.
void PluginWorkspaceComponent::receiveReferencePreparation (const juce::Array<juce::var>& args, Completion completion)
{
    juce::ignoreUnused (args);
    completion ({});
}

void PluginWorkspaceComponent::resetReferencePreparation() {}

PluginWorkspaceComponent::ReferenceTransferMarks PluginWorkspaceComponent::referenceTransferMarks() const { return {}; }
} // namespace qorm
