/*
 * Declares the adapter through which the page's audio requests see the processor. Sign-in and
 * serial are fixed when it is built, while the other answers are fetched from the processor at
 * each call, so an instance suits one request rather than long keeping.
 */
#pragma once

#include "workspace/WorkspaceAudioResources.h"
#include "workspace/WorkspaceResultPrefetch.h"

namespace qorm
{
class AudioPluginAudioProcessor;

// The page's audio resources over a real processor, with the editor's sign-in and
// resource serial as they stood when the request came. Message thread.
class ProcessorAudioSource final : public WorkspaceAudioSource
{
public:
    // Keeps a reference to the processor and a plain pointer to the prefetch and owns neither, so
    // both must outlive this object. The prefetch may be null.
    ProcessorAudioSource (AudioPluginAudioProcessor& processor, bool signedIn, juce::uint64 serial,
                          WorkspaceResultPrefetch* prefetch = nullptr)
        : processor (processor), signedIn (signedIn), serial (serial), prefetch (prefetch)
    {
    }

    bool isSignedIn() const override { return signedIn; }
    juce::uint64 resourceSerial() const override { return serial; }
    bool isStandaloneWrapper() const override;
    bool isBoundToAra() const override;
    bool isRecording() const override;
    bool isCaptureArmed() const override;
    bool isProcessing() const override;
    bool isResultLoaded() const override;
    int resultSampleCount() const override;
    juce::String resultPath() const override;
    juce::String sourcePath() const override;
    juce::int64 sourceLength() const override;
    double sampleRate() const override;
    const juce::CriticalSection& audioLock() const override;
    const juce::AudioBuffer<float>& sourceBuffer() const override;
    juce::String clipId() const override;
    juce::var vocalPreview() const override;
    bool keepsVocalPreviewForCurrentToken() const override;
    juce::MemoryBlock vocalPreviewWav (bool unprocessed) const override;
    // Without a prefetch this returns an empty function, so a caller must test it before calling
    // it. Otherwise the prefetch decides what the address yields.
    std::function<std::optional<std::vector<std::byte>>()> claimPreparedResult (const juce::String& address) const override
    {
        return prefetch != nullptr ? prefetch->claim (address) : nullptr;
    }

private:
    AudioPluginAudioProcessor& processor;
    const bool signedIn;
    const juce::uint64 serial;
    WorkspaceResultPrefetch* const prefetch;
};
} // namespace qorm
