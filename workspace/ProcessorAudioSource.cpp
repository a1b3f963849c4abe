/*
 * Answers the audio resource questions of the workspace page by forwarding them to the plug-in
 * processor. Most methods pass on a single processor value as it stands at the call, so two calls
 * in a row may see different states. The exceptions combine or invert values, as noted at each.
 */
#include "workspace/ProcessorAudioSource.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
bool ProcessorAudioSource::isStandaloneWrapper() const { return processor.isStandaloneWrapper(); }
bool ProcessorAudioSource::isBoundToAra() const { return processor.isBoundToARA(); }
bool ProcessorAudioSource::isRecording() const { return processor.isCapturing(); }
bool ProcessorAudioSource::isCaptureArmed() const { return processor.isCaptureArmed(); }
bool ProcessorAudioSource::isProcessing() const { return processor.getCloudJobFlags().running.load(); }
bool ProcessorAudioSource::isResultLoaded() const { return processor.hasProcessedAudioLoaded(); }
int ProcessorAudioSource::resultSampleCount() const { return processor.getProcessedBuffer().getNumSamples(); }
juce::String ProcessorAudioSource::resultPath() const { return processor.getProcessedRecordingFilePath(); }
juce::String ProcessorAudioSource::sourcePath() const { return processor.getUserRecordingFilePath(); }
juce::int64 ProcessorAudioSource::sourceLength() const { return processor.getRecordedLength(); }
double ProcessorAudioSource::sampleRate() const { return processor.getCurrentSampleRate(); }
// Returns the processor's own record buffer, not a copy, and takes no lock itself; audioLock()
// gives the lock to hold while reading it.
const juce::AudioBuffer<float>& ProcessorAudioSource::sourceBuffer() const { return processor.getRecordBuffer(); }
juce::String ProcessorAudioSource::clipId() const { return processor.getClipState().clipId(); }

// The processor's own critical section, which the clip timeline's records share.
const juce::CriticalSection& ProcessorAudioSource::audioLock() const
{
    return static_cast<const TimelineProcessor&> (processor).getTimelineLock();
}

juce::var ProcessorAudioSource::vocalPreview() const { return processor.getVocalPreviewDocument(); }

bool ProcessorAudioSource::keepsVocalPreviewForCurrentToken() const
{
    const auto token = processor.getAccessToken();
    // The token must have content first, or a signed-out user and a preview without an account
    // would compare as equal.
    return token.isNotEmpty() && processor.getVocalPreviewAccount() == token;
}

// The two flags have opposite senses: asking for the unprocessed sound passes false to the
// processor.
juce::MemoryBlock ProcessorAudioSource::vocalPreviewWav (bool unprocessed) const { return processor.getVocalPreviewWav (! unprocessed); }
} // namespace qorm
