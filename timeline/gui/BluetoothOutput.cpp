/*
 * Decides whether the current audio device is a Bluetooth one by matching its name against the
 * system's endpoints. The manager's device is checked one active side at a time, and each check
 * goes from device to list index to name to endpoint. Cheap tests run first, so the endpoints are
 * opened only for a device that is found by name.
 */
#include "timeline/gui/BluetoothOutput.h"

#include "timeline/BluetoothEndpointCheck.h"

namespace qorm
{
bool usesBluetoothAudio (juce::AudioDeviceManager& manager)
{
    return usesBluetoothAudio (manager, [] { return platform::AudioEndpoints::open(); });
}

bool usesBluetoothAudio (juce::AudioDeviceManager& manager, const AudioEndpointsOpener& open)
{
    auto* device = manager.getCurrentAudioDevice();
    auto* type = manager.getCurrentDeviceTypeObject();
    if (device == nullptr || type == nullptr)
        return false;
    // A Bluetooth input settles the answer; otherwise an active output is checked too, which may
    // open the endpoints a second time.
    if (device->getActiveInputChannels().countNumberOfSetBits() > 0 && isBluetoothEndpoint (*type, *device, true, open))
        return true;
    return device->getActiveOutputChannels().countNumberOfSetBits() > 0 && isBluetoothEndpoint (*type, *device, false, open);
}

bool isBluetoothEndpoint (juce::AudioIODeviceType& type, juce::AudioIODevice& device, bool input,
                          const AudioEndpointsOpener& open)
{
    // The shared, exclusive and low-latency Windows audio types; ASIO and the rest never.
    if (! type.getTypeName().startsWith ("Windows Audio"))
        return false;
    const auto index = type.getIndexOfDevice (&device, input);
    const auto names = type.getDeviceNames (input);
    // Guards the name lookup when the device is not in the type's list for this direction.
    if (index < 0 || index >= names.size())
        return false;
    // An empty std::function must not be called, as it would throw; it counts as having no
    // endpoints.
    const auto endpoints = open != nullptr ? open() : nullptr;
    return endpoints != nullptr
           && isBluetoothEndpointNamed (*endpoints, names[index],
                                        input ? platform::AudioEndpoints::Flow::capture : platform::AudioEndpoints::Flow::render);
}
} // namespace qorm
