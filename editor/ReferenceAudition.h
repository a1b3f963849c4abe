/*
 * Points the workspace's callbacks for starting, stopping and polling the reference sound at the
 * processor. The lambdas hold the processor by reference, so it must outlive any call the
 * workspace makes through them.
 */
#pragma once

#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// The workspace's reference preview plays on the processor's audition player.
inline void connectReferenceAudition (PluginWorkspaceComponent& workspace, AudioPluginAudioProcessor& processor)
{
    workspace.playReference = [&processor] (juce::AudioBuffer<float> section, double sampleRate)
    {
        return processor.playCloneReference (section, sampleRate);
    };
    workspace.stopReference = [&processor] { processor.stopCloneReferencePlayback(); };
    workspace.readAuditionStatus = [&processor] { return processor.getPlayState(); };
}
} // namespace qorm
