#pragma once

#include "platform/AudioEndpoints.h"

namespace qorm
{
// Whether a device instance id belongs to the Bluetooth stack: its enumerator prefix
// ("BTH…", case ignored) or, failing that, a "BTH…" enumerator on its device node or
// on one of the first 64 nodes up the device tree.
bool isBluetoothInstanceId (platform::AudioEndpoints& endpoints, const juce::String& instanceId);

// Whether an endpoint, or a device one of its topology connectors leads to, is on the
// Bluetooth stack.
bool isBluetoothDevice (platform::AudioEndpoints& endpoints, const juce::String& endpointId);

// The active endpoint of the flow that the framework's Windows audio device types list
// under this name: they list the default endpoint first, then the others in enumeration
// order, and the first exact name match is the one.
std::optional<platform::AudioEndpoints::Endpoint> findNamedEndpoint (platform::AudioEndpoints& endpoints,
                                                                     const juce::String& deviceName,
                                                                     platform::AudioEndpoints::Flow flow);

// findNamedEndpoint, then isBluetoothDevice; false when no endpoint has the name.
bool isBluetoothEndpointNamed (platform::AudioEndpoints& endpoints, const juce::String& deviceName,
                               platform::AudioEndpoints::Flow flow);
} // namespace qorm
