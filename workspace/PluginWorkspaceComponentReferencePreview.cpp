#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// Placeholders until the reference preview is built: requests get an empty answer and
// there is no preview state to send.
void PluginWorkspaceComponent::previewReference (const juce::Array<juce::var>& args, Completion completion)
{
    juce::ignoreUnused (args);
    completion ({});
}

void PluginWorkspaceComponent::emitReferencePreviewState (const juce::String& error) { juce::ignoreUnused (error); }
} // namespace qorm
