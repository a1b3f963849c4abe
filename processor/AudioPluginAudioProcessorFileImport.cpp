// An audio file the user brings in becomes the standalone timeline's newest clip.
#include "processor/AudioPluginAudioProcessor.h"

#include "timeline/AudioFileImport.h"

namespace qorm
{
bool AudioPluginAudioProcessor::importAudioClip (const juce::File& file, const juce::String& keepCopyAs,
                                                 juce::String& message)
{
    // Decoded before anything changes, so a refused file leaves the clips as they were.
    juce::AudioBuffer<float> audio;
    double seconds = 0.0;
    // A stereo file comes in mixed down to one channel.
    message = importAudioFile (formatManager, file, currentSampleRate.load(), audio, seconds,
                               (double) getMaxRecordingSeconds(), false, true, {});
    if (message.isNotEmpty())
        return false;

    syncActiveClipResult();
    prepareForNewClip (false, false);
    clearRecordBuffer();
    setCapturedAudio (std::move (audio));
    workspaceImportedAudio.store (true);

    auto source = file.getFullPathName();
    if (keepCopyAs.isNotEmpty())
    {
        source = writeTakeFile (keepCopyAs);
        if (source.isEmpty())
            setProcessingNotice ("Your recording is ready, but could not be saved locally.");
    }
    setRecordingFilePaths (source, {});

    moveCueToTimelineEnd();
    syncCapturedClipTimeline();
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    return true;
}
} // namespace qorm
