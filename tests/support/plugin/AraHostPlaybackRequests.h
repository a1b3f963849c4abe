#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <ARA_Library/Dispatch/ARAHostDispatch.h>

#include <mutex>
#include <vector>

namespace qorm::test
{
// One transport request of the plug-in: "start", "stop", "position", "cycle range", "cycle".
struct AraPlaybackRequest
{
    juce::String what;
    double time = 0.0, duration = 0.0;
    bool enable = false;
};

// The host's playback controller: records what the plug-in asks of the transport.
// The test's transport does not move by itself, so requests change nothing.
class AraHostPlaybackRequests : public ARA::Host::PlaybackControllerInterface
{
public:
    std::vector<AraPlaybackRequest> requests() const;

    void requestStartPlayback() noexcept override;
    void requestStopPlayback() noexcept override;
    void requestSetPlaybackPosition (ARA::ARATimePosition timePosition) noexcept override;
    void requestSetCycleRange (ARA::ARATimePosition startTime, ARA::ARATimeDuration duration) noexcept override;
    void requestEnableCycle (bool enable) noexcept override;

private:
    void add (AraPlaybackRequest request);

    mutable std::mutex mutex;
    std::vector<AraPlaybackRequest> list;
};
} // namespace qorm::test
