#pragma once

#include "platform/AudioEndpoints.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace qorm
{
// Where the endpoints come from: the system's, or a test's tree.
using AudioEndpointsOpener = std::function<std::unique_ptr<platform::AudioEndpoints>()>;

// Whether the manager's current device runs over Bluetooth: its input side when an
// input channel is active, else its output side when an output channel is. Only the
// Windows audio device types are looked into; any other type answers false without
// opening the endpoints. Every failure answers false.
bool usesBluetoothAudio (juce::AudioDeviceManager& manager);
bool usesBluetoothAudio (juce::AudioDeviceManager& manager, const AudioEndpointsOpener& open);

// One side of a device of that type.
bool isBluetoothEndpoint (juce::AudioIODeviceType& type, juce::AudioIODevice& device, bool input,
                          const AudioEndpointsOpener& open);
} // namespace qorm
