#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// Placeholders until the page handshake is built: every message is dropped, so the
// page never becomes ready and the watchdog reloads it.
void PluginWorkspaceComponent::onWorkspaceReady (const juce::var& payload) { juce::ignoreUnused (payload); }
void PluginWorkspaceComponent::onWorkspacePresented (const juce::var& payload) { juce::ignoreUnused (payload); }
void PluginWorkspaceComponent::onWorkspaceCommand (const juce::var& payload) { juce::ignoreUnused (payload); }
void PluginWorkspaceComponent::onViewportReady (const juce::var& payload) { juce::ignoreUnused (payload); }
} // namespace qorm
