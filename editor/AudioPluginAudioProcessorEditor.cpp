#include "editor/AudioPluginAudioProcessorEditor.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor)
    : AudioProcessorEditor (processor), owner (processor), controls (processor)
{
    addAndMakeVisible (controls);
    setSize (std::max (420, controls.getWidth()), std::max (160, controls.getHeight()));
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    owner.forgetEditor (this);
    alive->store (false);
}

void AudioPluginAudioProcessorEditor::resized() { controls.setBounds (getLocalBounds()); }
} // namespace qorm
