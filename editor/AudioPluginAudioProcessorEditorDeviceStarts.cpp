// getQORM's recording and monitoring starts: the overdub warning and the headphones
// prompt, then the microphone check, whose answer comes back as a posted result.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "account/AccountFiles.h"
#include "core/JsonValues.h"
#include "editor/ClassicPanels.h"
#include "editor/DeviceStartResults.h"
#include "editor/EditorResultMessage.h"
#include "editor/EditorShellRules.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/MonitoringDevices.h"
#include "standalone/StandaloneInput.h"
#include "standalone/WorkspacePrompt.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
namespace
{
// Takes a request to record or to monitor through its questions to the user and then to the
// microphone check. Each dialog answer comes back through a finish method, which calls the same
// request again marked as confirmed, so the earlier conditions are tested a second time. The
// device check works with a processor capture and a generation instead of the editor, and its
// answer is posted to the processor. Notices reach the user through the workspace page.
constexpr const char* backingLoadingNotice = "Wait for the backing track to finish loading before recording.";

// Clips that a take from the cursor may reach: processed and unprocessed.
std::pair<int, int> clipsFromCursor (AudioPluginAudioProcessor& processor, std::optional<int64_t> position)
{
    // The cursor is in samples and the clip entries are in seconds. At 48000 Hz a position of
    // 96000 gives 2.0 s: a clip from 1.5 s lasting 1 s ends at 2.5 s and counts, while one ending
    // exactly at 2.0 s does not. Without a valid rate the cursor falls back to zero, which avoids
    // the division and counts clips from the beginning.
    const auto rate = processor.getCurrentSampleRate();
    const auto cursor = rate > 0.0 ? (double) position.value_or (processor.getTimelinePosition()) / rate : 0.0;
    int processed = 0, unprocessed = 0;
    for (const auto& entry : processor.getClipTimelineSnapshot().entries)
        if (! entry.isRecording && entry.start + entry.duration > cursor)
            ++(entry.hasProcessed ? processed : unprocessed);
    return { processed, unprocessed };
}

RequestCapture processorCapture (AudioPluginAudioProcessor& processor, juce::uint64 generation)
{
    RequestCapture capture;
    capture.processor = &processor;
    capture.documentGeneration = generation;
    return capture;
}
} // namespace

void AudioPluginAudioProcessorEditor::beginStandaloneRecording() { beginStandaloneRecording (false, false, std::nullopt); }

void AudioPluginAudioProcessorEditor::beginStandaloneRecording (bool startTransport, bool overdubConfirmed,
                                                                std::optional<int64_t> position)
{
    // An open overdub warning blocks further starts, so a repeated press neither replaces the
    // dialog nor begins a take behind it.
    if (! isPrimaryStandalone() || overdubWarning != nullptr)
        return;

    if ((bool) memberValue (audioProcessor.getBackingTrackState(), "loading"))
    {
        workspaceNotice = backingLoadingNotice;
        if (workspace != nullptr)
            workspace->publishWorkspaceState (true);
        return;
    }

    // The confirmed flag is what ends the loop: the second pass, made after the user agrees, skips
    // this question. With no clip past the cursor there is nothing to warn about and the take goes
    // straight on to the input request.
    if (! overdubConfirmed && warnBeforeOverdub && audioProcessor.getRecordOverExistingClips())
    {
        const auto [processed, unprocessed] = clipsFromCursor (audioProcessor, position);
        if (processed + unprocessed > 0)
        {
            overdubWarning = std::make_unique<StandaloneOverdubWarningDialog> (processed, unprocessed, *this);
            // The answer arrives after this method has returned, so the lambda holds a handle and
            // looks the editor up again instead of keeping a pointer that could dangle. The
            // transport choice and position travel along, so the take resumes with the values it
            // was asked for.
            overdubWarning->launch ([handle = EditorHandle::forEditor (this), startTransport, position] (int result)
            {
                if (auto* editor = handle.editor())
                    editor->finishOverdubWarning (startTransport, position, result);
            });
            return;
        }
    }

    requestStandaloneInputForTake (startTransport, position);
}

void AudioPluginAudioProcessorEditor::finishOverdubWarning (bool startTransport, std::optional<int64_t> position, int result)
{
    // The checkbox has to be read before the reset, which destroys the dialog that holds it.
    const bool dontWarnAgain = overdubWarning != nullptr && overdubWarning->dontWarnAgain();
    overdubWarning.reset();
    if (result != StandaloneOverdubWarningDialog::recordResult)
        return;

    // The choice is kept only when the user goes on to record; cancelling with the box ticked
    // changes nothing. The member silences the warning for this editor at once, and the preference
    // stores the choice.
    if (dontWarnAgain)
    {
        warnBeforeOverdub = false;
        auto preferences = readPreferences();
        // Preferences that are missing or not an object are replaced by a new object, since the
        // property below is set through the object pointer.
        if (! isJsonObject (preferences))
            preferences = juce::var (new juce::DynamicObject());
        preferences.getDynamicObject()->setProperty ("skipStandaloneOverdubWarning", true);
        writePreferences (preferences);
    }
    // Starting over, instead of going straight to the input, repeats the backing track test, as a
    // track may have begun loading while the dialog was open.
    beginStandaloneRecording (startTransport, true, position);
}

void AudioPluginAudioProcessorEditor::requestStandaloneInputForTake (bool startTransport, std::optional<int64_t> position)
{
    auto& p = audioProcessor;
    // The output may have gone over to Bluetooth since the device watcher's last look;
    // the take starts with the monitoring that device allows.
    const auto overBluetooth = p.isBluetoothOutput();
    if (refreshBluetoothOutputFlag (p) != overBluetooth)
        updateBluetoothMonitoringNotice();

    // The generation and clip id are taken before the device is asked, and both travel inside the
    // result, so the answer can be matched to the take and clip it was meant for.
    const auto generation = p.beginTakeStartRequest();
    const auto clipId = p.getClipState().clipId();
    auto capture = processorCapture (p, 0);
    // The weak reference lets the predicate below answer false once the processor is gone, or once
    // the take start is no longer pending.
    juce::WeakReference<AudioPluginAudioProcessor> weak (&p);

    // The completion may run on any thread, so it only posts.
    requestStandaloneInput (p, [capture, generation, clipId, startTransport, position] (juce::Result device)
    {
        const RecordingStartResult result { generation, clipId, device, startTransport, position };
        postProcessorResult (capture, resultRows::recordingStart, [result] (AudioPluginAudioProcessor& processor) { result.apply (processor); });
    },
    [weak] { return weak != nullptr && weak->isTakeStartPending(); });
    getRecordControls().updateRecordingControls();
}

// The order of the branches matters. Switching off needs no question or device check. The
// Bluetooth test stands before the confirmation and so applies to the confirmed second pass too,
// which covers an output that changed while the prompt was open.
void AudioPluginAudioProcessorEditor::requestStandaloneMonitoring (bool on, bool confirmed)
{
    auto& p = audioProcessor;
    if (! isPrimaryStandalone())
        return;

    if (! on)
    {
        monitoringPrompt.reset();
        p.switchOffStandaloneMonitoring();
    }
    else if (p.isBluetoothOutput())
        workspaceNotice = editorShell::bluetoothMonitoringNotice;
    else if (! confirmed)
    {
        juce::MessageBoxOptions options = juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                              .withTitle ("Use headphones for monitoring")
                                              .withMessage ("You will hear your microphone live. Use headphones so the speakers do not feed back into it.")
                                              .withButton ("Enable")
                                              .withButton ("Cancel");
        monitoringPrompt = std::make_unique<workspacePrompts::Prompt> (options, this, true, true);
        // The last argument keeps JUCE from deleting the window when it is dismissed, because
        // monitoringPrompt owns it; deletion by both would free it twice.
        monitoringPrompt->enterModalState (true, juce::ModalCallbackFunction::create ([handle = EditorHandle::forEditor (this)] (int result)
        {
            if (auto* editor = handle.editor())
                editor->finishMonitoringPrompt (result);
        }), false);
        static_cast<workspacePrompts::Prompt&> (*monitoringPrompt).focusDefaultButton();
    }
    else
    {
        // This number identifies the request. The predicate passed along with it turns false as
        // soon as the processor reports another monitoring generation.
        const auto generation = p.beginMonitoringRequest();
        const auto capture = processorCapture (p, (juce::uint64) generation);
        juce::WeakReference<AudioPluginAudioProcessor> weak (&p);
        requestStandaloneInput (p, [capture] (juce::Result device)
        {
            const MonitoringStartResult result { device };
            postProcessorResult (capture, resultRows::monitoringStart, [result] (AudioPluginAudioProcessor& processor) { result.apply (processor); });
        },
        [weak, generation] { return weak != nullptr && weak->getMonitoringGeneration() == generation; });
    }

    getRecordControls().updateRecordingControls();
    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
}

void AudioPluginAudioProcessorEditor::finishMonitoringPrompt (int result)
{
    monitoringPrompt.reset();
    // Result 1 goes on as a confirmed request. Any other result starts nothing and just refreshes
    // the record controls.
    if (result == 1)
        requestStandaloneMonitoring (true, true);
    else
        getRecordControls().updateRecordingControls();
}

juce::AlertWindow* AudioPluginAudioProcessorEditor::getMonitoringPrompt() const noexcept { return monitoringPrompt.get(); }
} // namespace qorm
