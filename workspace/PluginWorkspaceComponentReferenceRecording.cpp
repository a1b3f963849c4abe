#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// Placeholder until reference recording is built: no recording starts.
void PluginWorkspaceComponent::receiveReferenceRecording (const juce::Array<juce::var>& args, Completion completion)
{
    juce::ignoreUnused (args);
    completion ({});
}
} // namespace qorm
