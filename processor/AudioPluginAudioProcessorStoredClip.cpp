// A clip or run the workspace keeps, put back as the current clip.
#include "processor/AudioPluginAudioProcessor.h"

#include "core/JsonValues.h"
#include "core/SampleIndex.h"

#include <cmath>

namespace qorm
{
namespace
{
// Covers both ways a stored number can be unusable: readAsDouble is handed the fallback for a
// missing value, and isfinite then catches a NaN or infinity, which would otherwise spread through
// later time arithmetic.
double finiteOr (const juce::var& record, const char* key, double whenMissing)
{
    const auto value = readAsDouble (record[key], whenMissing);
    return std::isfinite (value) ? value : whenMissing;
}

// Saved positions may be damaged: what is not a finite, non-negative time falls back.
double nonNegativeOr (const juce::var& record, const char* key, double fallback)
{
    const auto value = finiteOr (record, key, fallback);
    // The fallback is returned unchecked, so it may itself be negative: with a fallback of -1.0, a
    // stored -3.0 comes back as -1.0 while 0.0 stays 0.0.
    return value < 0.0 ? fallback : value;
}
} // namespace

// Returns the number of samples copied. On 0 the destination is left as it was, so callers must go
// by the result and not by the buffer.
int AudioPluginAudioProcessor::copySourceAudio (juce::AudioBuffer<float>& destination) const
{
    const juce::ScopedLock lock (processorLock);
    // The smaller of the recorded length and the allocated size, so the copy can't read past the
    // buffer.
    const auto count = (int) juce::jmin<int64_t> (recordBufferLen.load(), recordBuffer.getNumSamples());
    if (count <= 0 || recordBuffer.getNumChannels() == 0)
        return 0;
    destination.setSize (recordBuffer.getNumChannels(), count);
    // setSize doesn't promise silence, so a source flagged as cleared still has to be written out
    // as zeros.
    if (recordBuffer.hasBeenCleared())
        destination.clear();
    else
        for (int c = 0; c < recordBuffer.getNumChannels(); ++c)
            destination.copyFrom (c, 0, recordBuffer, c, 0, count);
    return count;
}

void AudioPluginAudioProcessor::installStoredClip (juce::AudioBuffer<float> source, double sourceSeconds,
                                                   juce::AudioBuffer<float> result, bool resultLoaded,
                                                   const juce::var& record)
{
    // Everything read off the record before the lock: the audio thread is held off
    // only for the swap itself.
    const auto sourcePath = readAsText (record["sourcePath"]);
    const auto resultPath = readAsText (record["resultPath"]);
    // Writing the record out and parsing it again gives a separate tree, sharing no objects with
    // the caller's record.
    const auto selection = parseJsonDocument (juce::JSON::toString (record, true));
    // Zero is a valid start, so a missing one is marked with NaN instead.
    const auto startSeconds = isNumber (record["startSeconds"]) ? readAsNumber (record["startSeconds"]) : std::nan ("");
    const bool imported = readAsNumber (record["imported"]) != 0.0;
    const auto voiceName = readAsText (record["voice"]);
    const auto creditsPerSecond = readAsInt32 (record["cps"], 1);

    const auto tuningAmount = finiteOr (record, "standaloneClipTuning", -1.0);
    // An amount of 1.7 is limited to 1.0. A negative or missing amount gives strength 0 here, but
    // is kept as -1 in clipTuningStrength below, so unset stays distinct from zero.
    const SourceTuningSettings tuning (tuningAmount < 0.0 ? 0.0f : (float) juce::jlimit (0.0, 1.0, tuningAmount),
                                       readAsInt32 (record["standaloneClipTuningKey"], 0),
                                       record.hasProperty ("standaloneClipTuningScale")
                                           ? readAsText (record["standaloneClipTuningScale"]) : juce::String ("chromatic"));

    const juce::ScopedLock lock (processorLock);
    // Taken before source is moved from; the end position below still needs it.
    const auto samples = source.getNumSamples();
    installRestoredAudio (std::move (source), true, std::move (result), resultLoaded);
    recordedSeconds.store (sourceSeconds);

    if (isPrimaryStandaloneProcessor (*this))
    {
        clipTuningStrength = tuningAmount < 0.0 ? -1.0f : tuning.strength();
        clipTuningKey = tuning.key();
        clipTuningScale = tuning.scale();
        clipSourceStart = nonNegativeOr (record, "standaloneClipSourceStart", 0.0);
        clipViewDuration = nonNegativeOr (record, "standaloneClipViewDuration", -1.0);
        resultSourceStart = nonNegativeOr (record, "standaloneResultSourceStart", 0.0);
        sourceTunedTake.reset();
    }

    workspaceImportedAudio.store (imported);
    cloudJob.processedResultPresent.store (hasProcessedAudio.load());
    setRecordingFilePaths (sourcePath, resultPath);
    setProcessingNotice ({});

    std::optional<HostPosition> start, end;
    // Start and end are set together or both left empty. With a start at sample 96000 and 48000
    // samples of audio, the end lands on sample 144000.
    if (const auto startSample = sampleIndexAt (startSeconds, currentSampleRate.load()))
    {
        start.emplace();
        start->setTimeInSeconds (startSeconds);
        start->setTimeInSamples (*startSample);
        end.emplace();
        end->setTimeInSeconds (startSeconds + sourceSeconds);
        end->setTimeInSamples (*startSample + samples);
    }
    replaceClipPositions (std::move (start), std::move (end));

    clipState.applyClipDescriptor (selection);
    voice = voiceName;
    cps = creditsPerSecond;
}
} // namespace qorm
