#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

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

    // Shared with every EditorHandle; false from the first moment of destruction.
    const std::shared_ptr<std::atomic<bool>>& getAliveFlag() const noexcept { return alive; }

    // Shows the processor's take state on the record controls.
    void updateRecordButton() {}

private:
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    AudioPluginAudioProcessor& owner;
    juce::GenericAudioProcessorEditor controls;

    JUCE_DECLARE_NON_COPYABLE (AudioPluginAudioProcessorEditor)
};
} // namespace qorm
