// The editor's side of the workspace command dispatcher: the controls it sets and the
// editor operations it hands commands to.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
void AudioPluginAudioProcessorEditor::handleWorkspaceCommand (const juce::var& command)
{
    commandDispatcher.handleWorkspaceCommand (command);
}

void AudioPluginAudioProcessorEditor::setTransposeSliderValue (double semitones)
{
    transposeSlider.setValue (semitones, juce::sendNotificationSync);
}

void AudioPluginAudioProcessorEditor::setTimingSliderValue (double timing)
{
    timingSlider.setValue (timing, juce::sendNotificationSync);
}

void AudioPluginAudioProcessorEditor::setVoiceLabelText (const juce::String& text)
{
    voiceLabel.setText (text, juce::dontSendNotification);
}

void AudioPluginAudioProcessorEditor::clickProcessButton()
{
    auto& button = getProcessButton();
    if (button.onClick != nullptr)
        button.onClick();
}

void AudioPluginAudioProcessorEditor::setClipSelected (bool selected)
{
    visualizer.setClipSelected (selected);
}

void AudioPluginAudioProcessorEditor::refreshClipVisualizer()
{
    visualizer.refresh (true);
}

juce::String AudioPluginAudioProcessorEditor::makeClipRecipe() const
{
    // Placeholder until the processing request issue: the clip descriptor's text.
    return juce::JSON::toString (audioProcessor.buildClipDescriptor(), true);
}

void AudioPluginAudioProcessorEditor::loadStoredClip (const juce::String&, const juce::String&)
{
    // Placeholder until the processing request issue.
}

void AudioPluginAudioProcessorEditor::receiveAudioImport (const juce::var&)
{
    // Placeholder until the editor audio files issue.
}

void AudioPluginAudioProcessorEditor::loadStandaloneAudioFile (const juce::File&)
{
    // Placeholder until the editor audio files issue.
}

void AudioPluginAudioProcessorEditor::requestRemoveClip (const juce::String&)
{
    // Placeholder until the clip visualizer issue.
}

void AudioPluginAudioProcessorEditor::setClipDurationLimit (std::optional<int>)
{
    // Placeholder until the clip visualizer issue.
}
} // namespace qorm
