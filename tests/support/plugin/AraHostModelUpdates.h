#pragma once

#include "tests/support/plugin/AraHostLog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <ARA_Library/Dispatch/ARAHostDispatch.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace qorm::test
{
// One thing the plug-in told the host through the model update controller.
struct AraModelUpdate
{
    juce::String what;     // "analysis progress", "source content", "modification content", "region content"
    juce::String object;   // the host's name of the object
    ARA::ARAContentUpdateFlags flags = 0;
    float progress = 0.0f;
};

// The host's model update controller: records every notification, which the plug-in
// may only send while the host is inside notifyModelUpdates.
class AraHostModelUpdates : public ARA::Host::ModelUpdateControllerInterface
{
public:
    AraHostModelUpdates (AraHostLog& log, std::function<juce::String (const void*)> nameOf);

    // Set by the host around each notifyModelUpdates call.
    void setDelivering (bool delivering) noexcept { inside.store (delivering); }
    std::vector<AraModelUpdate> updates() const;

    void notifyAudioSourceAnalysisProgress (ARA::ARAAudioSourceHostRef source, ARA::ARAAnalysisProgressState state, float value) noexcept override;
    void notifyAudioSourceContentChanged (ARA::ARAAudioSourceHostRef source, const ARA::ARAContentTimeRange* range,
                                          ARA::ContentUpdateScopes scopeFlags) noexcept override;
    void notifyAudioModificationContentChanged (ARA::ARAAudioModificationHostRef modification, const ARA::ARAContentTimeRange* range,
                                                ARA::ContentUpdateScopes scopeFlags) noexcept override;
    void notifyPlaybackRegionContentChanged (ARA::ARAPlaybackRegionHostRef region, const ARA::ARAContentTimeRange* range,
                                             ARA::ContentUpdateScopes scopeFlags) noexcept override;

private:
    void record (const char* what, const void* object, ARA::ARAContentUpdateFlags flags, float progress);

    AraHostLog& log;
    std::function<juce::String (const void*)> nameOf;
    std::atomic<bool> inside { false };
    mutable std::mutex mutex;
    std::vector<AraModelUpdate> list;
};
} // namespace qorm::test
