#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace qorm
{
class AudioPluginAudioProcessor;

// getQORM's device starts, answered on the message thread: a take starts once the
// microphone is there, and monitoring switches on. A start that a stop, a newer
// request or another clip overtook does nothing.
struct RecordingStartResult
{
    std::uint64_t generation = 0;
    juce::String clipId;
    juce::Result device = juce::Result::ok();
    bool startTransport = false;
    std::optional<int64_t> position;

    void apply (AudioPluginAudioProcessor& processor) const;
};

struct MonitoringStartResult
{
    juce::Result device = juce::Result::ok();

    void apply (AudioPluginAudioProcessor& processor) const;
};

inline constexpr const char* recordingRefusedNotice = "Finish the current capture or processing before recording again.";
inline constexpr const char* monitoringMicrophoneNotice = "Choose an available microphone in Audio settings, then turn monitoring on again.";
inline constexpr const char* monitoringDevicesChangedNotice = "Audio devices changed. Turn monitoring on again with headphones.";
} // namespace qorm
