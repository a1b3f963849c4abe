#pragma once

#include "ara/SharedTimeSliceThread.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qorm
{
// The playback renderer that the document controller makes for each instance the host
// binds in that role. It holds a share of the sample-reading thread, so the thread
// outlives a controller that goes first.
// Placeholder: the ARA renderers issue makes it render the document's clips.
class YourPlaybackRenderer : public juce::ARAPlaybackRenderer
{
public:
    YourPlaybackRenderer (ARA::PlugIn::DocumentController* controller, std::shared_ptr<SharedTimeSliceThread> sampleThread);

    const std::shared_ptr<SharedTimeSliceThread>& getSampleThread() const noexcept { return sampleThread; }

private:
    std::shared_ptr<SharedTimeSliceThread> sampleThread;
};
} // namespace qorm
