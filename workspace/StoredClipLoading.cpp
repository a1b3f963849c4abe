/*
 * Brings a stored clip or a run back as the processor's current clip. Requests that the instance
 * may not serve are turned away first; then the record is looked up and its files are decoded into
 * local buffers. The processor is changed only once the original audio is at hand, followed by the
 * sliders, blend and clip panel.
 */
#include "workspace/StoredClipLoading.h"

#include "core/AudioFormats.h"
#include "core/JsonValues.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "processor/ClipFileDecoding.h"
#include "workspace/WorkspaceCommandEditor.h"

namespace qorm
{
namespace
{
// The clip panel shows the clip now held, or the notice says why there is none.
void showLoadedClip (WorkspaceCommandEditor& editor, AudioPluginAudioProcessor& processor, const juce::String& jobId)
{
    if (processor.getRecordedLength() <= 0)
    {
        editor.setWorkspaceNotice (storedClipTexts::originalUnavailable);
        return;
    }
    editor.setClipPanelOpen (true, true);
    editor.setClipSelected (true);
    editor.publishClipSelection (true, ! processor.getCloudJobFlags().running.load(), jobId);
}
} // namespace

bool loadsRuns (const AudioPluginAudioProcessor& processor)
{
    // A timeline clip or secondary instance outside ARA therefore loads runs even with a known
    // wrapper.
    const bool primary = ! processor.isSecondary() && ! processor.isTimelineClip() && processor.hasKnownWrapper();
    return ! processor.isBoundToARA() && ! primary;
}

void loadStoredClip (WorkspaceCommandEditor& editor, AudioPluginAudioProcessor& processor,
                     const juce::String& clipId, const juce::String& jobId)
{
    auto& clip = processor.getClipState();
    const bool sameClip = clipId == clip.clipId();
    if (processor.isBoundToARA() && jobId.isEmpty() && ! sameClip)
    {
        editor.setWorkspaceNotice (storedClipTexts::selectInDaw);
        return;
    }
    if (jobId.isNotEmpty() && ! loadsRuns (processor))
    {
        editor.setWorkspaceNotice (storedClipTexts::copySettings);
        return;
    }
    // The clip is already held, so nothing is decoded or reset. This comes before the running
    // check, so the panel can be reopened during a cloud job.
    if (sameClip && jobId.isEmpty())
        return showLoadedClip (editor, processor, jobId);
    if (processor.getCloudJobFlags().running.load())
        return;

    const auto record = jobId.isNotEmpty() ? processor.getClipDescriptor (jobId) : clip.findLocalClip (clipId);
    if (! isJsonObject (record))
    {
        editor.setWorkspaceNotice (storedClipTexts::originalUnavailable);
        return;
    }

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    const auto rate = processor.getCurrentSampleRate();
    juce::AudioBuffer<float> source;
    double sourceSeconds = 0.0;
    // The fallback serves a run of the current clip whose original file cannot be decoded: the
    // audio held in the processor is copied instead. A count of 480000 at 48000 Hz gives 10
    // seconds, and the floor of 1.0 avoids dividing by zero.
    if (! decodeClipFile (formats, readAsText (record["sourcePath"]), rate, false, source, sourceSeconds)
        && sameClip && processor.getRecordedLength() > 0)
        sourceSeconds = processor.copySourceAudio (source) / std::max (rate, 1.0);
    if (source.getNumChannels() == 0 || source.getNumSamples() == 0)
    {
        editor.setWorkspaceNotice (storedClipTexts::originalUnavailable);
        return;
    }

    const auto resultPath = readAsText (record["resultPath"]);
    juce::AudioBuffer<float> result;
    double resultSeconds = 0.0;
    // A missing result does not stop the load; the original is installed alone.
    const bool resultLoaded = resultPath.isNotEmpty() && decodeClipFile (formats, resultPath, rate, true, result, resultSeconds);

    // Called while the previous clip is still current, before the install replaces it.
    processor.syncActiveClipResult();
    processor.stopPlayback();
    processor.installStoredClip (std::move (source), sourceSeconds, std::move (result), resultLoaded, record);

    editor.setTransposeSliderValue (readAsDouble (record["transpose"], 0.0));
    editor.setTimingSliderValue (readAsDouble (record["timing"], 0.0));

    processor.activateProcessedFileRecovery (record);
    const bool run = jobId.isNotEmpty();
    // A run opens on the original with blend 0, even when its result was loaded. A stored clip
    // with a result opens on that result, at its saved blend or 1.0.
    processor.showOriginal (run || ! resultLoaded);
    processor.setBlendParameter (run ? 0.0f : (float) readAsDouble (record["blend"], 1.0));

    editor.clearResultPortrait();
    editor.refreshClipVisualizer();
    // The warning is for a named result file that failed to decode, not for a clip that has none.
    editor.setWorkspaceNotice (resultLoaded || resultPath.isEmpty() ? "" : storedClipTexts::resultUnavailable);
    showLoadedClip (editor, processor, jobId);
}
} // namespace qorm
