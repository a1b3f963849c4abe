// Previews and the reset that comes with another clip.
#include "processor/AudioPluginAudioProcessor.h"

#include "core/JsonValues.h"
#include "core/ReferenceVoice.h"

namespace qorm
{
void AudioPluginAudioProcessor::prepareForNewClip (bool keepPendingVoice, bool keepTimelinePlayback)
{
    const bool timelineSwitching = capturedClipTimeline != nullptr && capturedClipTimeline->isSwitchingClips();
    if (! timelineSwitching)
    {
        {
            const juce::ScopedLock lock (processorLock);
            pendingWorkspaceEdit = false;
        }
        closeOpenWorkspaceEdit();
        if (capturedClipTimeline != nullptr)
            capturedClipTimeline->prepareNewTake();
    }

    clipChanged.store (1);
    const juce::ScopedLock lock (processorLock);

    const auto oldClipId = clipState.clipId();
    const auto pendingVoice = memberValue (clipState.presentation(), "pendingVoice");
    bool survives = false;
    if (! keepPendingVoice && isBoundToARA() && recordBufferLen.load() == 0
        && readAsText (memberValue (pendingVoice, "clipId")) == oldClipId
        && memberValue (pendingVoice, "panelOpen") == juce::var (true))
    {
        survives = readAsText (memberValue (pendingVoice, "voice")) == "Clone"
                   || ! normaliseReferenceVoice (memberValue (pendingVoice, "clone")).isVoid();
    }

    ++clipGeneration;
    stopCloudPreparation();
    cancelVocalPreview();
    if (! (keepTimelinePlayback && isPrimaryStandaloneProcessor (*this)))
        stopPlayback();

    clipState.resetForNewClip (survives);

    const auto newClipId = clipState.clipId();
    if (survives && newClipId.isNotEmpty())
    {
        auto references = cloneReferences.toJson();
        if (readAsText (memberValue (references, "clipId")) == oldClipId)
        {
            references.getDynamicObject()->setProperty ("clipId", newClipId);
            cloneReferences.restore (references);
        }
    }

    setBlendParameter (1.0f);
    refreshRequested.store (1);
}

void AudioPluginAudioProcessor::setBlendParameter (float blend)
{
    if (auto* parameter = parameters.getParameter ("blend"))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (juce::jlimit (0.0f, 1.0f, blend)));
        parameter->endChangeGesture();
    }
}

void AudioPluginAudioProcessor::cancelVocalPreview() {}
} // namespace qorm
