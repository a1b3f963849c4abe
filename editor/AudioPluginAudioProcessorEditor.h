#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qorm
{
class AudioPluginAudioProcessor;

// Stand-in until the editor shell is built: the host's generic controls for the
// three parameters, so every program can show and change them.
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor);
    ~AudioPluginAudioProcessorEditor() override;

    void resized() override;

    // Shows the processor's take state on the record controls.
    void updateRecordButton() {}

private:
    AudioPluginAudioProcessor& owner;
    juce::GenericAudioProcessorEditor controls;

    JUCE_DECLARE_NON_COPYABLE (AudioPluginAudioProcessorEditor)
};
} // namespace qorm
