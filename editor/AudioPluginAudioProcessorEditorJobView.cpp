// The editor as a cloud job's updates drive it: the Process and voice-library buttons,
// the controls a running job locks, the clip view and the recovery-storage notice.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "cloud/gui/JobStageWidgets.h"
#include "editor/ClassicPanels.h"
#include "editor/MiddleGroup.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
void AudioPluginAudioProcessorEditor::setActionCaption (const juce::String& caption)
{
    setCaptionIfChanged (getProcessButton(), caption);
}

void AudioPluginAudioProcessorEditor::setActionEnabled (bool enabled) { setEnabledAndRepaint (getProcessButton(), enabled); }

void AudioPluginAudioProcessorEditor::setVoiceLibraryCaption (const juce::String& caption)
{
    setCaptionIfChanged (getLibraryButton(), caption);
}

void AudioPluginAudioProcessorEditor::setVoiceLibraryEnabled (bool enabled) { setEnabledAndRepaint (getLibraryButton(), enabled); }

// What would change the clip or its next take under a running job: the record control
// and its overdub mode, the two settings sliders, and the show-original toggle (a host
// clip's stays free, as the signed-in layout leaves it).
void AudioPluginAudioProcessorEditor::setProcessingControlsEnabled (bool enabled)
{
    auto& record = getRecordControls();
    setEnabledAndRepaint (record.getRecordButton(), enabled);
    setEnabledAndRepaint (record.getOverdubSwitch(), enabled);
    setEnabledAndRepaint (transposeSlider, enabled);
    setEnabledAndRepaint (timingSlider, enabled);
    if (! audioProcessor.isBoundToARA())
        setEnabledAndRepaint (topPanel->getMuteToggle(), enabled);
}

// The credits button, which the signed-in layout leaves disabled while a job runs.
void AudioPluginAudioProcessorEditor::enableAfterJobControl() { setEnabledAndRepaint (creditsButton, true); }

void AudioPluginAudioProcessorEditor::setProcessingFlag (bool processing)
{
    if (jobShown == processing)
        return;
    jobShown = processing;
    // The page hears of the job's start and end at once, not at its next refresh.
    publishWorkspaceState();
}

void AudioPluginAudioProcessorEditor::refreshVisualizer (bool force) { visualizer.refresh (force); }

void AudioPluginAudioProcessorEditor::setRecoveryNotice (const juce::String& notice)
{
    if (workspaceNotice == notice)
        return;
    workspaceNotice = notice;
    publishWorkspaceState();
}
} // namespace qorm
