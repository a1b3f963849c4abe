#include "views/AudioVisualizerComponent.h"

#include "editor/WorkspaceTheme.h"

namespace qorm
{
AudioVisualizerComponent::AudioVisualizerComponent (AudioPluginAudioProcessor& p) : processor (p)
{
    setOpaque (true);
    setTitle ("Audio visualizer");
}

AudioVisualizerComponent::~AudioVisualizerComponent() { stopTimer(); }

void AudioVisualizerComponent::paint (juce::Graphics& g)
{
    g.fillAll (workspaceTheme::palette::surface);
}
} // namespace qorm
