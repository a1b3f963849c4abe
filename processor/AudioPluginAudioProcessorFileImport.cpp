// An audio file the user brings in becomes the standalone timeline's newest clip.
#include "processor/AudioPluginAudioProcessor.h"

#include "core/AudioFormats.h"
#include "timeline/AudioFileImport.h"

#include <new>

namespace qorm
{
ClipImportRequest AudioPluginAudioProcessor::importRequest (const juce::File& file,
                                                                                       const juce::String& keepCopyAs)
{
    return { file, keepCopyAs, currentSampleRate.load(), (double) getMaxRecordingSeconds(), secondary };
}

ImportedClip AudioPluginAudioProcessor::decodeImportedClip (const ClipImportRequest& request)
{
    // A manager of its own: the processor's may be gone before this ends.
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    ImportedClip clip;
    double seconds = 0.0;
    // A stereo file comes in mixed down to one channel.
    clip.error = importAudioFile (formats, request.file, request.sampleRate, clip.audio, seconds, request.maxSeconds, false,
                                  true, {});
    if (clip.error.isNotEmpty())
        return clip;

    clip.sampleRate = request.sampleRate;
    clip.sourcePath = request.file.getFullPathName();
    // The timeline keeps a copy of its own: made here, a long file's copy does not hold
    // the message thread as the clip is added. Without the memory, the timeline copies.
    try
    {
        clip.timelineCopy = std::make_shared<juce::AudioBuffer<float>> (clip.audio);
    }
    catch (const std::bad_alloc&)
    {
        clip.timelineCopy.reset();
    }
    if (request.keepCopyAs.isNotEmpty())
    {
        juce::String diagnostic;
        clip.sourcePath = writeTakeAudio (request.secondary, request.keepCopyAs, clip.audio, clip.audio.getNumSamples(),
                                          request.sampleRate, diagnostic);
        clip.isCopy = clip.sourcePath.isNotEmpty();
        clip.copyFailed = ! clip.isCopy;
    }
    return clip;
}

bool AudioPluginAudioProcessor::addImportedClip (ImportedClip clip, juce::String& message)
{
    message = clip.error;
    // A device that changed its rate meanwhile would play the clip at the wrong speed.
    if (message.isEmpty() && clip.sampleRate != currentSampleRate.load())
        message = "Could not load audio at the current device sample rate.";
    if (message.isNotEmpty())
    {
        if (clip.isCopy)
            juce::File (clip.sourcePath).deleteFile();
        return false;
    }

    syncActiveClipResult();
    prepareForNewClip (false, false);
    clearRecordBuffer();
    if (setCapturedAudio (std::move (clip.audio)) && clip.timelineCopy != nullptr)
    {
        const juce::ScopedLock lock (processorLock);
        clipAudioCopy = std::move (clip.timelineCopy);
        clipAudioCopyRevision = audioRevision.load();
    }
    workspaceImportedAudio.store (true);
    if (clip.copyFailed)
        setProcessingNotice ("Your recording is ready, but could not be saved locally.");
    setRecordingFilePaths (clip.sourcePath, {});

    moveCueToTimelineEnd();
    syncCapturedClipTimeline();
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    return true;
}
} // namespace qorm
