#include "ara/plugin/YourPlaybackRenderer.h"

namespace qorm
{
YourPlaybackRenderer::YourPlaybackRenderer (ARA::PlugIn::DocumentController* controller,
                                            std::shared_ptr<SharedTimeSliceThread> thread)
    : juce::ARAPlaybackRenderer (controller),
      sampleThread (std::move (thread))
{
}
} // namespace qorm
