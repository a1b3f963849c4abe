// The classic layout's voice library: opening and closing its web view over the clip
// view, and the voice the library hands back.
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/ClassicPanels.h"

#include "account/UrlDecode.h"
#include "editor/EditorResultMessage.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/WorkspaceCommandDispatcher.h"

namespace qorm
{
namespace
{
constexpr const char* showCaption = "Show Voice Library";
constexpr const char* hideCaption = "Hide Voice Library";
constexpr const char* retryCaption = "Retry Connection";

void enableIfDisabled (ModernButtonAnimated& button)
{
    if (! button.isEnabled())
        setEnabledAndRepaint (button, true);
}
} // namespace

bool AudioPluginAudioProcessorEditor::canProcess() const
{
    const auto& p = audioProcessor;
    return (p.usesClipTimeline() || p.isBoundToARA() || p.isStandaloneWrapper()) && p.getRecordedLength() > 0
        && ! p.isRecording() && p.getVoice().isNotEmpty() && ! p.getCloudJobFlags().running.load();
}

void AudioPluginAudioProcessorEditor::openWebVoiceBrowser()
{
    auto& libraryButton = getLibraryButton();
    if (libraryButton.getText() == retryCaption && ! audioProcessor.isServiceReachable())
    {
        audioProcessor.checkInternetConnectionAndSetupBrowser (
            editorCallback<void()> (EditorHandle::forEditor (this), [] (AudioPluginAudioProcessorEditor& editor)
            {
                auto& button = editor.getLibraryButton();
                enableIfDisabled (button);
                setCaptionIfChanged (button, showCaption);
                editor.getProcessButton().setButtonEnabled (editor.canProcess());
            }),
            {}, false);
        return;
    }

    if (visualizer.isVisible())
        visualizer.setVisible (false);
    enableIfDisabled (libraryButton);
    voiceLibraryView.setVisible (true);
    voiceLibraryView.repaint();
    if (voiceLibraryLoaded)
    {
        getProcessButton().setButtonEnabled (canProcess());
        setCaptionIfChanged (libraryButton, hideCaption);
    }
}

void AudioPluginAudioProcessorEditor::goBackToVoiceLibrary()
{
    if (! voiceLibraryLoaded)
    {
        // The first close leaves the page the view was sent to on opening.
        if (auto* library = voiceLibraryView.made())
            library->stepBack();
        voiceLibraryLoaded = true;
    }
    setCaptionIfChanged (getLibraryButton(), showCaption);
    voiceLibraryView.setVisible (false);
    showVisualizer();
}

void AudioPluginAudioProcessorEditor::chooseLibraryVoice (const juce::String& voice, int creditsPerSecond)
{
    // The name goes into the label and every job request as it stands, so it meets the
    // rule of the page's own voice command.
    const auto name = urlDecode (voice);
    if (! isAcceptableVoiceName (name))
        return;
    voiceLabel.setText ("Voice: " + name, juce::dontSendNotification);
    audioProcessor.setVoice (name);
    audioProcessor.getClipState().setModelReference ({});
    audioProcessor.setCreditsPerSecond (creditsPerSecond);
    getProcessButton().setButtonEnabled (canProcess());
}

void AudioPluginAudioProcessorEditor::showVisualizer()
{
    visualizer.setVisible (true);
}
} // namespace qorm
