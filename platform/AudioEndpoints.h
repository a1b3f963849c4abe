#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace qorm::platform
{
// The system's audio endpoints and the device tree behind them: on Windows the Core
// Audio device API and the Configuration Manager. Other systems have no such endpoints,
// and open() finds none there.
class AudioEndpoints
{
public:
    enum class Flow
    {
        render,
        capture
    };

    struct Endpoint
    {
        juce::String id, friendlyName;
        Flow flow = Flow::render;
    };

    using DeviceNode = juce::uint64;

    virtual ~AudioEndpoints() = default;

    // The active endpoints of both flows, in the system's enumeration order.
    virtual std::vector<Endpoint> activeEndpoints() = 0;
    // The default endpoint of the flow in the multimedia role; empty when there is none.
    virtual juce::String defaultEndpointId (Flow flow) = 0;
    // The instance id of an endpoint or of a device it is wired to; empty on failure.
    virtual juce::String instanceId (const juce::String& deviceId) = 0;
    // The ids of the devices the endpoint's topology connectors lead to, in connector
    // order; a connector that fails any step is left out.
    virtual std::vector<juce::String> connectedDeviceIds (const juce::String& endpointId) = 0;
    // The device-tree node of an instance id.
    virtual std::optional<DeviceNode> locateNode (const juce::String& instanceId) = 0;
    // The node's enumerator name; empty when the property is not a string.
    virtual juce::String enumeratorName (DeviceNode node) = 0;
    virtual std::optional<DeviceNode> parentNode (DeviceNode node) = 0;

    // The system's endpoints, or null when its device API cannot be reached. On Windows
    // the object holds the calling thread's COM initialisation while it lives.
    static std::unique_ptr<AudioEndpoints> open();
};
} // namespace qorm::platform
