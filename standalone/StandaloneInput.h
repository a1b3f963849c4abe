#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace qorm
{
class AudioPluginAudioProcessor;

// getQORM's microphone for a recording or monitoring: asks for the microphone
// permission, then checks that the holder's current device has an open input, and
// answers the completion on the message thread (from any calling thread). When the
// predicate no longer holds by the time of the device check, or the processor is
// gone, the request is dropped without an answer.
void requestStandaloneInput (AudioPluginAudioProcessor& processor, std::function<void (juce::Result)> completion,
                             std::function<bool()> predicate);

// The same for a clone reference recording: the input-ready callback gets the
// holder's device manager with the result (none when it failed); a request that is
// no longer current is dropped.
void requestStandaloneReferenceInput (AudioPluginAudioProcessor& processor, std::function<bool()> stillCurrent,
                                      std::function<void (juce::Result, juce::AudioDeviceManager*)> inputReady);

inline constexpr const char* noMicrophoneMessage = "Choose an available microphone in Audio settings, then record again.";
inline constexpr const char* microphoneRefusedMessage = "Allow QORM microphone access in your system settings, then record again.";
} // namespace qorm
