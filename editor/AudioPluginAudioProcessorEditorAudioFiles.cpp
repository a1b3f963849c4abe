#include "editor/AudioPluginAudioProcessorEditor.h"

#include "core/BackgroundRequestPool.h"
#include "core/JobErrorTexts.h"
#include "core/JsonValues.h"
#include "core/PrivateTemporaryFile.h"
#include "core/UuidText.h"
#include "editor/EditorHandle.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/WorkspacePageFields.h"

namespace qorm
{
namespace
{
constexpr double fileTooLongNoticeMs = 8000;

constexpr const char* standaloneOnlyNotice = "Open audio files in getQORM.";
constexpr const char* busyNotice = "Finish capture or processing before adding audio.";
constexpr const char* backingRefusedNotice = "Could not load this backing track. Try again.";
constexpr const char* badImportNotice = "Choose one WAV, AIFF, FLAC, Ogg, Opus or MP3 file up to 20 MB.";
constexpr const char* incompleteImportNotice = "Could not read the entire audio file. Drop it again.";
constexpr const char* unsavedImportNotice = "Could not read this audio file. Drop it again.";

// The page's file name only picks the temporary file's extension (so the decoder finds
// its reader) from these; the name itself goes nowhere near a path.
juce::String importExtensionFor (const juce::String& name)
{
    static const juce::StringArray known { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".opus", ".mp3" };
    const auto dot = name.lastIndexOfChar ('.');
    const auto extension = dot >= 0 ? name.substring (dot).toLowerCase() : juce::String();
    return known.contains (extension) ? extension : juce::String();
}

double nowMs (const std::function<double()>& clock)
{
    return clock ? clock() : (double) juce::Time::currentTimeMillis();
}
}

juce::int64 AudioPluginAudioProcessorEditor::getNoticeExpiryRevision() const { return noticeExpiryRevision; }

void AudioPluginAudioProcessorEditor::showFileTooLongNotice (const juce::String& notice)
{
    workspaceNotice = notice;
    audioProcessor.setProcessingNotice (notice);
    ++noticeExpiryRevision;
    fileTooLongDeadlineMs = nowMs (noticeClock) + fileTooLongNoticeMs;
}

void AudioPluginAudioProcessorEditor::clearFileTooLongNotice()
{
    // Only our own notice goes; a text that replaced it stays.
    if (isFileTooLongMessage (workspaceNotice))
        workspaceNotice.clear();
    if (isFileTooLongMessage (audioProcessor.getProcessingNotice()))
        audioProcessor.setProcessingNotice ({});
}

void AudioPluginAudioProcessorEditor::expireFileTooLongNotice()
{
    if (fileTooLongDeadlineMs <= 0)
        return;
    if (nowMs (noticeClock) < fileTooLongDeadlineMs)
        return;
    clearFileTooLongNotice();
    fileTooLongDeadlineMs = 0;
    ++noticeExpiryRevision;
    visualizer.repaint();
}

//==============================================================================
bool AudioPluginAudioProcessorEditor::isBusyForAudioFile() const
{
    const auto& p = audioProcessor;
    return p.getCloudJobFlags().running.load() || p.isCapturing() || p.isCaptureArmed() || p.isCaptureStepBusy()
           || p.isMicrophonePending() || isAudioImportRunning();
}

bool AudioPluginAudioProcessorEditor::loadAudioFile (const juce::File& file, bool asBacking, juce::String& error)
{
    return loadAudioFileAs (file, asBacking, {}, error);
}

bool AudioPluginAudioProcessorEditor::loadAudioFileAs (const juce::File& file, bool asBacking,
                                                       const juce::String& keepCopyAs, juce::String& error)
{
    const auto refuse = [this, &error] (const juce::String& notice)
    {
        error = notice;
        workspaceNotice = notice;
        return false;
    };

    if (const auto refusal = audioFileRefusal(); refusal.isNotEmpty())
        return refuse (refusal);
    if (asBacking)
        return audioProcessor.importBackingTrack (file, {}) || refuse (backingRefusedNotice);
    return addAudioClip (file, keepCopyAs, error);
}

juce::String AudioPluginAudioProcessorEditor::audioFileRefusal() const
{
    if (! isPrimaryStandalone())
        return standaloneOnlyNotice;
    if (isBusyForAudioFile())
        return busyNotice;
    return {};
}

void AudioPluginAudioProcessorEditor::loadStandaloneAudioFile (const juce::File& file)
{
    juce::String error;
    addAudioClip (file, {}, error);
}

// A long file takes long to decode, and a page import's copy to write: both run on a
// background thread, the clip is added on the message thread once they are done. The
// import counts as running meanwhile, so nothing else loads over it.
bool AudioPluginAudioProcessorEditor::addAudioClip (const juce::File& file, const juce::String& keepCopyAs,
                                                    juce::String& error, std::shared_ptr<PrivateTemporaryFile> temporary,
                                                    juce::MemoryBlock temporaryBytes)
{
    if (! audioProcessor.canAddTimelineClip())
    {
        error = audioProcessor.getProcessingNotice();
        workspaceNotice = error;
        return false;
    }

    setAudioImportRunning (file.getFileName());
    const auto decode = std::make_shared<std::function<ImportedClip()>> (
        [request = audioProcessor.importRequest (file, keepCopyAs), temporary = std::move (temporary),
         bytes = std::move (temporaryBytes)]() mutable
        {
            // The page's bytes go to the temporary file the decoder reads here too; the
            // file goes before the clip is handed on.
            ImportedClip clip;
            if (temporary != nullptr && ! temporary->write (bytes.getData(), bytes.getSize()))
                clip.error = unsavedImportNotice;
            else
                clip = AudioPluginAudioProcessor::decodeImportedClip (request);
            temporary.reset();
            bytes.reset();
            return clip;
        });
    const auto handle = EditorHandle::forEditor (this);
    const auto launched = launchBackgroundTask ([decode, handle]
    {
        auto clip = std::make_shared<ImportedClip> ((*decode)());
        juce::MessageManager::callAsync ([handle, clip]
        {
            if (auto* editor = handle.editor())
                editor->finishAudioClip (std::move (*clip));
            else if (clip->isCopy)
                juce::File (clip->sourcePath).deleteFile();   // a copy kept for a clip nobody adds
        });
    });
    if (! launched)
        finishAudioClip ((*decode)());
    return true;
}

void AudioPluginAudioProcessorEditor::finishAudioClip (ImportedClip clip)
{
    setAudioImportRunning ({});
    juce::String error;
    // What started meanwhile comes first: the clip is not added over a capture or a job.
    if (clip.error.isEmpty() && isBusyForAudioFile())
        clip.error = busyNotice;
    else if (clip.error.isEmpty() && ! audioProcessor.canAddTimelineClip())
        clip.error = audioProcessor.getProcessingNotice();

    if (! audioProcessor.addImportedClip (std::move (clip), error))
    {
        if (isFileTooLongMessage (error))
            showFileTooLongNotice (error);
        else
            workspaceNotice = error;
        return;
    }

    clearFileTooLongNotice();
    advanceResourceSerial();
    refreshClipVisualizer();
}

//==============================================================================
// The page sends a dropped file as "importAudioBegin" {requestId, name, size}, then
// "importAudioChunk" {requestId, offset, data} parts, then "importAudioEnd" {requestId};
// "importAudioAbort" {requestId} drops it.
void AudioPluginAudioProcessorEditor::receiveAudioImport (const juce::var& payload)
{
    const auto requestId = readAsText (memberValue (payload, "requestId"));
    if (! isNonNilUuidText (requestId))
        return;

    const auto action = readAsText (memberValue (payload, "action"));
    if (action == "importAudioBegin")
    {
        finishAudioImport();
        const auto name = readAsText (memberValue (payload, "name"));
        if (importExtensionFor (name).isEmpty() || ! audioImport.begin (requestId, name, int64Field (payload, "size", 0)))
        {
            refuseAudioImport (badImportNotice);
            return;
        }
        setAudioImportRunning (name);
        return;
    }

    // Parts of another transfer, or of none, are not ours to act on.
    if (requestId != audioImport.requestId)
        return;

    if (action == "importAudioAbort")
    {
        finishAudioImport();
        return;
    }

    if (action == "importAudioChunk")
    {
        if (! audioImport.append (int64Field (payload, "offset", -1), readAsText (memberValue (payload, "data"))))
            refuseAudioImport (incompleteImportNotice);
        return;
    }

    if (action != "importAudioEnd")
        return;
    if (! audioImport.isComplete())
    {
        refuseAudioImport (incompleteImportNotice);
        return;
    }

    const auto name = audioImport.name;
    auto bytes = audioImport.takeBytes();
    finishAudioImport();

    // The clip keeps a copy under the page's name; the temporary file goes with the
    // decode, whatever the load made of it.
    auto label = name.upToLastOccurrenceOf (".", false, false);
    if (label.isEmpty())
        label = "import";
    const auto refusal = audioFileRefusal();
    if (refusal.isNotEmpty())
    {
        workspaceNotice = refusal;
        return;
    }
    auto temporary = std::make_shared<PrivateTemporaryFile> (importExtensionFor (name));
    const auto file = temporary->getFile();
    juce::String error;
    addAudioClip (file, label, error, std::move (temporary), std::move (bytes));
}

void AudioPluginAudioProcessorEditor::refuseAudioImport (const char* notice)
{
    finishAudioImport();
    workspaceNotice = notice;
}

void AudioPluginAudioProcessorEditor::finishAudioImport()
{
    audioImport = {};
    setAudioImportRunning ({});
}
} // namespace qorm
