/*
 * Mixes the shared audition bus into the host's buffer, staying attached to it only from a
 * real-time prepare until the release. The flag active records that attachment, and blocks
 * arriving without it leave the buffer as it was.
 */
#include "ara/plugin/YourEditorRenderer.h"

#include "processor/WorkspaceAuditionBus.h"

namespace qorm
{
YourEditorRenderer::YourEditorRenderer (ARA::PlugIn::DocumentController* controller, std::shared_ptr<WorkspaceAuditionBus> bus)
    : juce::ARAEditorRenderer (controller),
      auditionBus (std::move (bus))
{
}

YourEditorRenderer::~YourEditorRenderer()
{
    detach();
}

void YourEditorRenderer::prepareToPlay (double rate, int, int, juce::AudioProcessor::ProcessingPrecision,
                                        AlwaysNonRealtime alwaysNonRealtime)
{
    sampleRate = rate;
    // The host may prepare again without a release; detaching first keeps attach and detach calls
    // in pairs. It has to come before active is overwritten.
    detach();
    active = alwaysNonRealtime == AlwaysNonRealtime::no;
    if (active)
    {
        auditionBus->prepare (rate);
        auditionBus->attachRenderer();
    }
}

void YourEditorRenderer::releaseResources()
{
    detach();
}

bool YourEditorRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                                       const juce::AudioPlayHead::PositionInfo&) noexcept
{
    if (active)
        auditionBus->render (buffer, sampleRate, realtime == juce::AudioProcessor::Realtime::yes, true);
    return true;
}

void YourEditorRenderer::detach() noexcept
{
    if (active)
        auditionBus->detachRenderer();
    active = false;
}
} // namespace qorm
