#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qorm
{
class WorkspaceAuditionBus;

// Plays the document's audition bus through the host, so an audition is heard once:
// while any editor renderer is attached for real-time playback, the processors leave
// the bus alone.
class YourEditorRenderer : public juce::ARAEditorRenderer
{
public:
    YourEditorRenderer (ARA::PlugIn::DocumentController* controller, std::shared_ptr<WorkspaceAuditionBus> auditionBus);
    ~YourEditorRenderer() override;

    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision precision,
                        AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no) override;
    void releaseResources() override;
    // Host audio thread; adds the bus to what is in the buffer. Always true.
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using juce::ARAEditorRenderer::processBlock;

private:
    void detach() noexcept;

    std::shared_ptr<WorkspaceAuditionBus> auditionBus;
    double sampleRate = 44100.0;
    bool active = false;
};
} // namespace qorm
