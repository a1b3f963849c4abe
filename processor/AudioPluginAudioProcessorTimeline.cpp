#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
void AudioPluginAudioProcessor::ensureCapturedClipTimeline()
{
    // Hosts may save or restore state off the message thread, so creation is serialised.
    const juce::ScopedLock lock (processorLock);
    if (! usesClipTimeline() || capturedClipTimeline != nullptr)
        return;
    capturedClipTimeline = std::make_unique<CapturedClipTimeline> (*this);
    timelineForAudio.store (capturedClipTimeline.get());
}

SourceTuningSettings AudioPluginAudioProcessor::getGlobalTuning() const
{
    const juce::ScopedLock lock (processorLock);
    return { globalTuningStrength, globalTuningKey, globalTuningScale };
}

// No control sets the bypass yet: clips always play their tuned audio when they have it.
bool AudioPluginAudioProcessor::isTuningBypassed() const noexcept { return false; }

TimelineProcessor::PlayheadBlock AudioPluginAudioProcessor::takePlayheadBlock() noexcept
{
    PlayheadBlock block;
    block.takeStartSample = captureStartSample.load();
    block.recordedSamples = recordBufferLen.load();
    block.recording = takeFlags.recordData.load() != 0;
    block.offline = isNonRealtime();
    block.gainResetRequested = clipBlendSnap.exchange (0) != 0;
    block.liveBlend = clipBlendAmount();
    return block;
}
} // namespace qorm
