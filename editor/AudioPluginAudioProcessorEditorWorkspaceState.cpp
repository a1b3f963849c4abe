// The editor's side of the workspace state document: what the builder reads and
// asks of it, and the native controls it leaves in line with the document.
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/ClassicPanels.h"

#include "cloud/gui/JobStageWidgets.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/WorkspaceStateBuilder.h"

namespace qorm
{
juce::var AudioPluginAudioProcessorEditor::buildWorkspaceState()
{
    return WorkspaceStateBuilder (audioProcessor, *this).build();
}

void AudioPluginAudioProcessorEditor::applyNativeControls (const WorkspaceNativeControls& controls)
{
    getProcessButton().setButtonEnabled (controls.processEnabled);
    auto& recordControls = getRecordControls();
    auto& record = recordControls.getRecordButton();
    setShownAndRepaint (record, controls.recordEnabled);
    record.setArmed (controls.recordArmed);
    record.setRecording (controls.recordingIndicator);
    visualizer.setEnabled (controls.visualizerEnabled);
    setRecordCaptionIfChanged (record, controls.recordCaption);
    // The strip's Overdub and Monitor switches stay on screen under the page.
    recordControls.updateRecordingControls();
    statusLabel.setText (controls.statusText, juce::dontSendNotification);
    updateWorkspaceTimelineLayout();
}

bool AudioPluginAudioProcessorEditor::canImportAudio() const { return visualizer.canImportAudio(); }

// This desktop asks the program for no microphone permission.
bool AudioPluginAudioProcessorEditor::isMicrophonePermissionGranted() const { return true; }

WorkspaceEditorPreferences AudioPluginAudioProcessorEditor::getPreferences() const
{
    WorkspaceEditorPreferences p;
    p.advancedMode = advancedMode;
    p.reduceMotion = visualizer.isReduceMotion();
    p.warnBeforeOverdub = warnBeforeOverdub;
    p.updateNotice = updateNotice;
    p.sizeId = sizeId;
    p.drawerOpen = drawer.isVisible();
    return p;
}

void AudioPluginAudioProcessorEditor::requestVocalPreviewPolicy()
{
    if (isSignedIn() && getAccessToken() == audioProcessor.getAccessToken())
        audioProcessor.refreshVocalPreviewPolicy();
}

void AudioPluginAudioProcessorEditor::clearResultPortrait()
{
    shownPortraitUrl.clear();
    visualizer.setVoicePortrait ({}, {});
}
} // namespace qorm
