/*
 * Routes key presses, runs the editor's regular tick and arms a recording. A key goes first to the
 * processor's transport and undo handling, then to the editor's own plain keys, and last to the
 * voice library if that view has been made. The tick expires the file notice even when signed out;
 * the rest needs a sign-in and stops early while a cloud job runs. Arming finishes the earlier
 * take before the processor is armed for the next one.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/ClassicPanels.h"

#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
bool AudioPluginAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    if (audioProcessor.handleTransportKey (key) || audioProcessor.handleUndoKey (key))
        return true;

    const auto code = key.getKeyCode();
    // In a plug-in the host's transport owns Space.
    if (! audioProcessor.isStandaloneWrapper() && code == juce::KeyPress::spaceKey)
        return false;

    const auto plain = ! key.getModifiers().isAnyModifierKeyDown();
    if (plain && code == 'H')
    {
        if (auto* library = voiceLibraryView.made())
            library->refresh();
        return true;
    }
    // Kept so that the key never reaches the library page; it has nothing to clear here.
    if (plain && code == 'J')
        return true;

    auto* library = voiceLibraryView.made();
    return library != nullptr && library->keyPressed (key);
}

void AudioPluginAudioProcessorEditor::setTimerClock (std::function<double()> clock)
{
    // A null clock restores the default, so the timeline code can call timerClock without testing
    // it.
    timerClock = clock != nullptr ? std::move (clock) : std::function<double()> (juce::Time::getMillisecondCounterHiRes);
}

void AudioPluginAudioProcessorEditor::timerCallback()
{
    // Read before the expiry so that the state is published on the tick that clears the notice,
    // not on each one after it.
    const auto noticeShown = fileTooLongDeadlineMs > 0;
    expireFileTooLongNotice();
    if (noticeShown && fileTooLongDeadlineMs == 0)
        publishState();
    if (! signInState->hasSignedInFlag())
        return;

    const auto blend = audioProcessor.getParameterState().getRawParameterValue ("blend")->load();
    topPanel->getMuteToggle().setToggleState (blend <= 0.0f, juce::dontSendNotification);

    if (workspace != nullptr && ! workspace->isPagePresented())
        updateWorkspaceAccess();

    if (audioProcessor.getCloudJobFlags().running.load())
        return;

    // A new check starts only when none is pending, so slow replies do not pile up.
    if (audioProcessor.getServiceReachability().pending <= 0)
        audioProcessor.checkInternetConnectionAndSetupBrowser ({}, {}, true);

    signInState->timerTick();
}

void AudioPluginAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    // The mute toggle keeps its state; every other toggle reporting here is a one-shot.
    if (button != nullptr && button != &topPanel->getMuteToggle())
        button->setToggleState (false, juce::dontSendNotification);
}

void AudioPluginAudioProcessorEditor::armCapture()
{
    // The audio thread may still be writing the previous take.
    stopCaptureAndFinishSpool();
    audioProcessor.armCaptureForHostPlayback();

    auto& recordButton = getRecordControls().getRecordButton();
    setRecordCaptionIfChanged (recordButton, "Stop");
    if (! recordButton.isArmed())
    {
        recordButton.setArmed (true);
        recordButton.repaint();
    }
    publishState();
}
} // namespace qorm
