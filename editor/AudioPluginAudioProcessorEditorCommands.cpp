// The editor's side of the workspace command dispatcher: the controls it sets and the
// editor operations it hands commands to.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/StoredClipLoading.h"
#include "workspace/WorkspaceProcessingRequest.h"

namespace qorm
{
// Gives the workspace command dispatcher a narrow set of editor operations to act through.
// Commands go out to the dispatcher, and the other methods pass single steps on to the sliders,
// the clip visualizer, the workspace page or free functions that also need the processor. Nothing
// is decided or stored here. Publishing does nothing while there is no page.
void AudioPluginAudioProcessorEditor::handleWorkspaceCommand (const juce::var& command)
{
    commandDispatcher.handleWorkspaceCommand (command);
}

// The synchronous notification runs the slider's listeners before this returns, as a move by hand
// would, so whatever they update is already in place for the caller's next step. The voice label,
// in contrast, is set silently.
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

// Invokes the handler directly, so the button's enabled state is not consulted and a disabled
// button still runs its action. A button without a handler is skipped, because calling an empty
// std::function throws.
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
    // The qorm:: qualifier is needed: inside this class the plain name finds the member, which
    // hides the free function.
    return qorm::makeClipRecipe (audioProcessor);
}

void AudioPluginAudioProcessorEditor::requestWorkspaceProcessing (int scenario, bool confirmed)
{
    qorm::requestWorkspaceProcessing (*this, audioProcessor, scenario, confirmed);
}

bool AudioPluginAudioProcessorEditor::ensureWorkspaceCloneReference (const juce::var& reference, Continuation continuation)
{
    return ensureCloneReference (reference, EditorContinuation ([c = std::move (continuation)] (AudioPluginAudioProcessorEditor& editor) {
                                     c (editor);
                                 }));
}

void AudioPluginAudioProcessorEditor::publishWorkspaceState()
{
    if (auto* page = getWorkspace())
        page->publishWorkspaceState (true);
}

void AudioPluginAudioProcessorEditor::publishClipSelection (bool open, bool reset, const juce::String& historyJobId)
{
    if (auto* page = getWorkspace())
        page->publishClipSelection (open, reset, historyJobId);
}

void AudioPluginAudioProcessorEditor::loadStoredClip (const juce::String& clipId, const juce::String& jobId)
{
    qorm::loadStoredClip (*this, audioProcessor, clipId, jobId);
}

void AudioPluginAudioProcessorEditor::requestRemoveClip (const juce::String& clipId)
{
    visualizer.requestRemoveClip (clipId);
}

void AudioPluginAudioProcessorEditor::setClipDurationLimit (std::optional<int> maximumSeconds)
{
    visualizer.setClipDurationLimit (maximumSeconds);
}
} // namespace qorm
