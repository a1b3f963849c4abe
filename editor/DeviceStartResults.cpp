/*
 * Carries out the answer to a device start on the processor and tells the open editor, if there is
 * one. A take can start with no editor open, whereas monitoring is switched off unless a signed-in
 * editor is there. Failures become workspace notices, and the record controls are refreshed last.
 */
#include "editor/DeviceStartResults.h"

#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/ClassicPanels.h"
#include "editor/EditorShellRules.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/StandaloneInput.h"

namespace qorm
{
namespace
{
AudioPluginAudioProcessorEditor* openEditorOf (AudioPluginAudioProcessor& processor)
{
    return EditorHandle::forEditor (processor.getOpenEditor()).editor();
}

void showNotice (AudioPluginAudioProcessorEditor* editor, const juce::String& notice)
{
    if (editor != nullptr && notice.isNotEmpty())
        editor->setWorkspaceNotice (notice);
}
} // namespace

void RecordingStartResult::apply (AudioPluginAudioProcessor& processor) const
{
    // finishTakeStartRequest comes first, so it is called even when the clip has changed; either
    // mismatch ends here without a notice.
    if (! processor.finishTakeStartRequest (generation) || processor.getClipState().clipId() != clipId)
        return;

    auto* editor = openEditorOf (processor);
    if (device.failed())
        showNotice (editor, device.getErrorMessage());
    else if (! processor.beginStandaloneTake (position, startTransport))
    {
        // A refusal with guidance of its own says so through the processing notice.
        if (processor.getProcessingNotice().isEmpty())
            showNotice (editor, recordingRefusedNotice);
    }
    // Reached after a failure or a refusal too, so the controls are brought up to date whatever
    // the outcome.
    if (editor != nullptr)
        editor->getRecordControls().updateRecordingControls();
}

void MonitoringStartResult::apply (AudioPluginAudioProcessor& processor) const
{
    // Cleared before the early return, so that a missing editor cannot leave the request marked as
    // pending.
    processor.setMonitoringRequestPending (false);
    auto* editor = openEditorOf (processor);
    if (editor == nullptr || ! editor->isSignedIn())
    {
        processor.switchOffStandaloneMonitoring();
        return;
    }

    // The order matters: setInputMonitoring is called only once the device has started and the
    // output is not Bluetooth.
    if (device.failed())
        // The permission's own text says what to do; any other failure is the device's.
        showNotice (editor, device.getErrorMessage() == microphoneRefusedMessage ? device.getErrorMessage()
                                                                                 : juce::String (monitoringMicrophoneNotice));
    else if (processor.isBluetoothOutput())
        showNotice (editor, editorShell::bluetoothMonitoringNotice);
    else if (! processor.setInputMonitoring (true))
        showNotice (editor, monitoringDevicesChangedNotice);
    editor->getRecordControls().updateRecordingControls();
}
} // namespace qorm
