#pragma once

#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// The workspace's reference preview plays on the processor's audition player.
inline void connectReferenceAudition (PluginWorkspaceComponent& workspace, AudioPluginAudioProcessor& processor)
{
    // Placeholder until the previews and teardown issue: the processor has no clone reference audition yet.
    juce::ignoreUnused (workspace, processor);
}
} // namespace qorm
