#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// Placeholders until the native file drop and file slot are built: the page is told it
// has no native drop ("qormNativeFileDrop" false), so there is no policy, hook or slot.
void PluginWorkspaceComponent::setFileDropPolicy (const juce::Array<juce::var>& args, Completion completion)
{
    juce::ignoreUnused (args);
    completion ({});
}

void PluginWorkspaceComponent::readDroppedFile (const juce::Array<juce::var>& args, Completion completion)
{
    juce::ignoreUnused (args);
    completion ({});
}

juce::int64 PluginWorkspaceComponent::fileSlotUploadGeneration() const { return -1; }

void PluginWorkspaceComponent::attachFileDrop() {}
void PluginWorkspaceComponent::resetFileDropTransfer() {}
void PluginWorkspaceComponent::disableFileDropPolicy() {}
} // namespace qorm
