// Downloads of a job's result into the cloud clips folder, and drags of a local
// result into the host.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "catalog/JobResultDownload.h"
#include "cloud/JobResultDownload.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "editor/EditorResultMessage.h"
#include "editor/JobResultDownloadResult.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// Finds a job's result on disk, fetches it from the service when asked, and hands it to the host
// as a file drag. A download is recorded in the account's request scope, runs on a background
// thread and posts its outcome to the processor. Drags share one active flag, which is cleared
// when the drag ends or fails to start.
juce::File AudioPluginAudioProcessorEditor::localJobResultFile (const juce::String& jobId) const
{
    // The path in the clip record wins over the downloaded copy, but only while its file still
    // exists. The absolute-path test comes first because juce::File expects a full path. With
    // neither file present the caller gets an empty File.
    const auto stored = readAsText (memberValue (audioProcessor.getClipDescriptor (jobId), "resultPath"));
    if (juce::File::isAbsolutePath (stored) && juce::File (stored).existsAsFile())
        return juce::File (stored);
    const auto downloaded = workspaceJobResultFile (cloudClipsFolder(), getEditorAccountId(), jobId);
    return downloaded.existsAsFile() ? downloaded : juce::File();
}

void AudioPluginAudioProcessorEditor::downloadWorkspaceJobResult (const juce::String& jobId, bool automatic)
{
    const auto account = getEditorAccountId();
    const auto destination = workspaceJobResultFile (cloudClipsFolder(), account, jobId);
    if (! isSignedIn() || destination == juce::File())
        return;

    auto& scope = audioProcessor.getAccountRequestScope();
    // One busy download, whichever job it belongs to, turns this request away; it is not queued.
    for (const auto& [id, status] : scope.downloads())
        if (status.busy)
            return;
    auto status = scope.downloadStatus (jobId).value_or (JobDownloadStatus {});
    // A job with a retry time is left alone until then: with retryAtMs at 5000, a call at 4000
    // returns and one at 5000 goes ahead.
    if (status.retryAtMs > requestClock.nowMs())
        return;

    // Binding comes before the generation is read, so the status and the posted result carry the
    // generation of the account now signed in.
    scope.rebind (account, getAccessToken());
    auto capture = RequestCapture::of (*this);
    capture.documentGeneration = scope.generation();
    status.busy = true;
    status.message.clear();
    scope.setDownloadStatus (capture.documentGeneration, jobId, status);

    const JobResultDownload::Request request { jobId, capture.token, destination, scope.cancelFlag() };
    const auto launched = launchBackgroundTask ([capture, request, automatic, clock = requestClock]
    {
        // Runs off the message thread, so it uses the captured copies and never touches the
        // editor, which may close during the download.
        const auto outcome = JobResultDownload::run (request, clock);
        const JobResultDownloadResult result { request.jobId, capture.documentGeneration, outcome.status, outcome.message,
                                               request.destination, outcome.saved, outcome.report, automatic, outcome.retryAtMs };
        postProcessorResult (capture, resultRows::jobDownload, [result] (AudioPluginAudioProcessor& p) { result.apply (p); });
    });
    // No task means no result will arrive to clear the busy mark. Left set, it would make the loop
    // above refuse later downloads.
    if (! launched)
    {
        status.busy = false;
        scope.setDownloadStatus (capture.documentGeneration, jobId, status);
    }
    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
}

void AudioPluginAudioProcessorEditor::dragWorkspaceJobResult (const juce::String& jobId)
{
    if (resultDragActive || audioProcessor.isRecording())
        return;
    const auto file = localJobResultFile (jobId);
    if (file != juce::File())
        startResultDrag (file, jobId);
}

void AudioPluginAudioProcessorEditor::dragClipResult (const juce::File& resultFile)
{
    if (resultDragActive || audioProcessor.isRecording() || ! resultFile.existsAsFile())
        return;
    // The caller knows just the file, so the job is looked up from its full path.
    startResultDrag (resultFile, audioProcessor.getClipState().findJobIdForResultPath (resultFile.getFullPathName()));
}

void AudioPluginAudioProcessorEditor::startResultDrag (const juce::File& file, const juce::String& jobId)
{
    // Set before the drag begins, since the end callback may run before the start call returns;
    // setting it afterwards could leave the flag stuck and block later drags.
    resultDragActive = true;
    auto ended = [handle = EditorHandle::forEditor (this)]
    {
        if (auto* editor = handle.editor())
            editor->resultDragActive = false;
    };
    const bool started = externalDragStarter != nullptr
                             ? externalDragStarter (file, std::move (ended))
                             : juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, this,
                                                                                          std::move (ended));
    if (! started)
    {
        resultDragActive = false;
        return;
    }
    // A result no job names (one recovered from a file) is handed out unreported.
    audioProcessor.reportOutputHandoff (jobId, "drag");
    audioProcessor.reportCloudTransfer (jobId, "drag_started", false);
}
} // namespace qorm
