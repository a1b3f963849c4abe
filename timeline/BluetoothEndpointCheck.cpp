/*
 * Traces an audio endpoint back to the Bluetooth stack by looking for an enumerator that starts
 * with "BTH". A device name is first resolved to an endpoint, the endpoint to its own and its
 * connected devices' instance ids, and each id is tested as text before the device tree is walked.
 * All answers come from the AudioEndpoints passed in, and nothing is kept between calls.
 */
#include "timeline/BluetoothEndpointCheck.h"

namespace qorm
{
namespace
{
// Bounds the walk, so a parent chain that loops still ends.
constexpr int maxTreeNodes = 64;

bool startsWithBluetoothPrefix (const juce::String& text) { return text.startsWithIgnoreCase ("BTH"); }
} // namespace

bool isBluetoothInstanceId (platform::AudioEndpoints& endpoints, const juce::String& instanceId)
{
    if (instanceId.isEmpty())
        return false;
    // The enumerator is the text before the first backslash: "BTHENUM\X" is tested as "BTHENUM"
    // and matches without a tree lookup.
    if (startsWithBluetoothPrefix (instanceId.upToFirstOccurrenceOf ("\\", false, false)))
        return true;

    auto node = endpoints.locateNode (instanceId);
    for (int looked = 0; node.has_value() && looked < maxTreeNodes; ++looked)
    {
        if (startsWithBluetoothPrefix (endpoints.enumeratorName (*node)))
            return true;
        const auto parent = endpoints.parentNode (*node);
        // A node that is its own parent ends the climb; a missing parent ends it through the loop
        // condition.
        if (parent == node)
            break;
        node = parent;
    }
    return false;
}

bool isBluetoothDevice (platform::AudioEndpoints& endpoints, const juce::String& endpointId)
{
    if (isBluetoothInstanceId (endpoints, endpoints.instanceId (endpointId)))
        return true;
    for (const auto& connected : endpoints.connectedDeviceIds (endpointId))
        if (isBluetoothInstanceId (endpoints, endpoints.instanceId (connected)))
            return true;
    return false;
}

std::optional<platform::AudioEndpoints::Endpoint> findNamedEndpoint (platform::AudioEndpoints& endpoints,
                                                                     const juce::String& deviceName,
                                                                     platform::AudioEndpoints::Flow flow)
{
    const auto defaultId = endpoints.defaultEndpointId (flow);
    std::vector<platform::AudioEndpoints::Endpoint> ordered;
    for (auto& endpoint : endpoints.activeEndpoints())
    {
        if (endpoint.flow != flow)
            continue;
        // Inserting at the front keeps the others in enumeration order, so among endpoints sharing
        // a name the default one wins.
        if (defaultId.isNotEmpty() && endpoint.id == defaultId)
            ordered.insert (ordered.begin(), std::move (endpoint));
        else
            ordered.push_back (std::move (endpoint));
    }
    for (auto& endpoint : ordered)
        if (endpoint.friendlyName == deviceName)
            return std::move (endpoint);
    return std::nullopt;
}

bool isBluetoothEndpointNamed (platform::AudioEndpoints& endpoints, const juce::String& deviceName,
                               platform::AudioEndpoints::Flow flow)
{
    const auto endpoint = findNamedEndpoint (endpoints, deviceName, flow);
    return endpoint.has_value() && isBluetoothDevice (endpoints, endpoint->id);
}
} // namespace qorm
