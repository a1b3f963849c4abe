// The editor's WAV exports: a job's result, the selected clip, the standalone
// timeline and the unprocessed audio, each through a save chooser.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "cloud/JobResultDownload.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "core/PlainFileName.h"
#include "core/Wav16.h"
#include "editor/EditorHandle.h"
#include "platform/AppFolders.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
namespace
{
// Saves audio as WAV files at a place the user picks. Each export proposes a name, opens the
// shared save chooser and continues in a callback that receives the editor again, if it still
// exists. From there the audio is copied from a stored result, encoded on the spot, or left to the
// processor's timeline export. Outcomes and refusals are put in the workspace notice and published
// to the page.
constexpr int maxVoiceNameCharacters = 100;
constexpr const char* exportFailedText = "Could not export this audio. Try again.";
constexpr const char* nothingToExportText = "There is no audio to export yet.";

// A dismissed chooser yields an empty File, which is passed on as it is; launchExportChooser
// filters it out.
void openSaveChooser (juce::FileChooser& chooser, const AudioPluginAudioProcessorEditor::SaveChoice&,
                      std::function<void (const juce::File&)> done)
{
    chooser.launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                             | juce::FileBrowserComponent::warnAboutOverwriting,
                         [done = std::move (done)] (const juce::FileChooser& c) { done (c.getResult()); });
}

// The name carries the voice's name from the page or a saved state.
juce::File proposedFile (const juce::String& name)
{
    // The name is accepted only if it resolves to a file inside the documents folder. An empty
    // File from that test selects the fixed fallback name.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto inside = childFileInside (documents, name);
    return inside != juce::File() ? inside : documents.getChildFile ("QORM.wav");
}

bool writeWav (const juce::File& target, const juce::MemoryBlock& wav)
{
    // The size is tested first, so an empty encoding counts as a failure and leaves a file already
    // at the target untouched.
    return wav.getSize() > 0 && platform::replaceFileAtomically (target, wav.getData(), wav.getSize(), 0644);
}
} // namespace

juce::String AudioPluginAudioProcessorEditor::proposedExportName (const juce::var& voice, const juce::String& suffix)
{
    // The cut is made before the suffix is added, so a long voice name cannot push out the
    // extension: 130 characters become 100 plus " processed.wav". A missing voice gives "QORM
    // processed.wav".
    auto name = readAsText (voice).substring (0, maxVoiceNameCharacters);
    if (name.isEmpty())
        name = "QORM";
    return juce::File::createLegalFileName (name + suffix);
}

void AudioPluginAudioProcessorEditor::launchExportChooser (
    const SaveChoice& choice, std::function<void (AudioPluginAudioProcessorEditor&, const juce::File&)> onChosen)
{
    // The member keeps the chooser alive while its asynchronous window is open. Assigning a new
    // one destroys the chooser of an earlier export.
    exportChooser = std::make_unique<juce::FileChooser> (choice.title, choice.proposed, "*.wav");
    // This pointer serves the callback as an identity to compare with the current chooser; the
    // callback never dereferences it.
    auto* chooser = exportChooser.get();
    auto open = exportChooserOpener != nullptr ? exportChooserOpener : ExportChooserOpener (openSaveChooser);
    open (*chooser, choice, [handle = EditorHandle::forEditor (this), chooser, onChosen = std::move (onChosen)] (const juce::File& chosen)
    {
        // A chooser that a newer export replaced answers for nobody.
        auto* editor = handle.editor();
        if (editor != nullptr && editor->exportChooser.get() == chooser && chosen != juce::File())
            onChosen (*editor, chosen);
    });
}

void AudioPluginAudioProcessorEditor::finishExport (bool written, const juce::String& confirmation)
{
    workspaceNotice = written ? confirmation : juce::String (exportFailedText);
    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
}

void AudioPluginAudioProcessorEditor::exportWorkspaceJobResult (const juce::String& jobId)
{
    const auto clip = audioProcessor.getClipDescriptor (jobId);
    launchExportChooser ({ "Export processed audio", proposedFile (proposedExportName (memberValue (clip, "resultVoice"), " processed.wav")) },
                         [jobId] (AudioPluginAudioProcessorEditor& editor, const juce::File& target)
    {
        // A long result takes long to read and write: the copy runs on a background
        // thread and the editor hears of it, if still open, on the message thread.
        const auto copy = [source = editor.localJobResultFile (jobId), target, jobId, handle = EditorHandle::forEditor (&editor)]
        {
            // The source path was resolved when the lambda was made, so no editor state is read
            // here. If no local result was found, the source is an empty File, loading fails and
            // the user sees the export failure text.
            juce::MemoryBlock wav;
            // The stored result is checked as a WAV before it is copied out.
            const bool written = source.loadFileAsData (wav) && saveDownloadedJobResult (wav, target);
            // Looking up the editor, reporting the handoff and publishing the notice belong on the
            // message thread. The handoff is reported only for a file that was really written, and
            // is skipped if the editor has closed.
            juce::MessageManager::callAsync ([handle, written, jobId]
            {
                if (auto* open = handle.editor())
                {
                    if (written)
                        open->getProcessor().reportOutputHandoff (jobId, "save");
                    open->finishExport (written, "Processed audio exported.");
                }
            });
        };
        // If no background task can be started, the copy runs right here: the interface waits for
        // it, but the export still happens and reports in the same way.
        if (! launchBackgroundTask (copy))
            copy();
    });
}

void AudioPluginAudioProcessorEditor::exportWorkspaceResult()
{
    const auto clip = audioProcessor.buildClipDescriptor();
    launchExportChooser ({ "Export selected clip", proposedFile (proposedExportName (memberValue (clip, "voice"), " result.wav")) },
                         [] (AudioPluginAudioProcessorEditor& editor, const juce::File& target)
    {
        auto& p = editor.getProcessor();
        // Standalone and plugin part ways here. The standalone hands the clip's id to the timeline
        // export and returns, with the returned text as the notice. A plugin goes on to encode the
        // audible audio itself, within this callback.
        if (isPrimaryStandaloneProcessor (p))
        {
            // The timeline's own export renders the clip as placed, with its progress.
            const auto refusal = p.startTimelineExport (target, p.getClipState().clipId());
            editor.workspaceNotice = refusal;
            if (editor.workspace != nullptr)
                editor.workspace->publishWorkspaceState (true);
            return;
        }
        const auto audio = p.getAudibleClipAudio();
        // Tested before encoding, so the user is told there is nothing to export instead of seeing
        // the general failure text.
        if (audio.getNumSamples() == 0)
        {
            editor.workspaceNotice = nothingToExportText;
            if (editor.workspace != nullptr)
                editor.workspace->publishWorkspaceState (true);
            return;
        }
        editor.finishExport (writeWav (target, encodeWav16 (audio, p.getCurrentSampleRate())), "Clip exported.");
    });
}

void AudioPluginAudioProcessorEditor::exportStandaloneTimeline()
{
    launchExportChooser ({ "Export timeline", proposedFile ("QORM timeline.wav") },
                         [] (AudioPluginAudioProcessorEditor& editor, const juce::File& target)
    {
        // The export job's status carries its progress and its outcome to the page.
        editor.workspaceNotice = editor.getProcessor().startTimelineExport (target, {});
        if (editor.workspace != nullptr)
            editor.workspace->publishWorkspaceState (true);
    });
}

void AudioPluginAudioProcessorEditor::exportWorkspaceOriginal()
{
    launchExportChooser ({ "Export original audio", proposedFile ("QORM original.wav") },
                         [] (AudioPluginAudioProcessorEditor& editor, const juce::File& target)
    {
        auto& p = editor.getProcessor();
        juce::MemoryBlock wav;
        const bool rendered = p.writeProcessedWav (wav, (float) p.getCurrentSampleRate(), false, true);
        // The target is written only after rendering succeeded, so a failed render leaves an
        // existing file as it was.
        editor.finishExport (rendered && writeWav (target, wav), "Original audio exported.");
    });
}

void AudioPluginAudioProcessorEditor::showStandaloneExportMenu()
{
    auto& p = audioProcessor;
    juce::PopupMenu menu;
    // Items that cannot work now are shown disabled: the timeline needs a length above zero, and
    // the clip needs audible audio and no running cloud job. The ids 1 and 2 must match the tests
    // in the callback below.
    menu.addItem (1, "Export timeline", p.getTimelineLengthSamples() > 0);
    menu.addItem (2, "Export selected clip", ! p.getCloudJobFlags().running.load() && p.getAudibleClipLength() > 0);

    // The menu answers later, so the editor is looked up through its handle. Dismissing the menu
    // gives 0, which matches neither id and does nothing.
    auto chosen = [handle = EditorHandle::forEditor (this)] (int id)
    {
        auto* editor = handle.editor();
        if (editor == nullptr)
            return;
        if (id == 1)
            editor->exportStandaloneTimeline();
        else if (id == 2)
            editor->exportWorkspaceResult();
    };
    // A custom shower, when set, receives the same menu and callback in place of the JUCE popup,
    // so the choice is handled in one place.
    if (exportMenuShower != nullptr)
        exportMenuShower (menu, std::move (chosen));
    else
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), std::move (chosen));
}
} // namespace qorm
