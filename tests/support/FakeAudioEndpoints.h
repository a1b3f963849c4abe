#pragma once

#include "platform/AudioEndpoints.h"

#include <map>

namespace qorm::test
{
// An endpoint tree made by hand: endpoints with their instance ids and topology
// connections, and a device tree of nodes named by their enumerators.
class FakeAudioEndpoints : public platform::AudioEndpoints
{
public:
    std::vector<Endpoint> endpoints;
    std::map<Flow, juce::String> defaults;
    std::map<juce::String, juce::String> instanceIds;                  // device id → instance id
    std::map<juce::String, std::vector<juce::String>> connections;     // endpoint id → connected device ids
    std::map<juce::String, DeviceNode> nodesByInstance;
    std::map<DeviceNode, juce::String> enumerators;
    std::map<DeviceNode, DeviceNode> parents;
    int nodesLookedAt = 0;

    void addEndpoint (const juce::String& id, const juce::String& name, Flow flow, const juce::String& instance)
    {
        endpoints.push_back ({ id, name, flow });
        instanceIds[id] = instance;
    }

    // A chain of nodes from the instance's own node up to a root: enumerator names from
    // the bottom up.
    void addNodeChain (const juce::String& instance, const std::vector<juce::String>& enumeratorsUpwards)
    {
        DeviceNode previous = 0;
        for (size_t level = 0; level < enumeratorsUpwards.size(); ++level)
        {
            const auto node = nextNode++;
            enumerators[node] = enumeratorsUpwards[level];
            if (level == 0)
                nodesByInstance[instance] = node;
            else
                parents[previous] = node;
            previous = node;
        }
    }

    std::vector<Endpoint> activeEndpoints() override { return endpoints; }
    juce::String defaultEndpointId (Flow flow) override { return defaults.count (flow) != 0 ? defaults[flow] : juce::String(); }
    juce::String instanceId (const juce::String& id) override { return instanceIds.count (id) != 0 ? instanceIds[id] : juce::String(); }
    std::vector<juce::String> connectedDeviceIds (const juce::String& id) override
    {
        return connections.count (id) != 0 ? connections[id] : std::vector<juce::String>();
    }
    std::optional<DeviceNode> locateNode (const juce::String& instance) override
    {
        if (nodesByInstance.count (instance) == 0)
            return std::nullopt;
        return nodesByInstance[instance];
    }
    juce::String enumeratorName (DeviceNode node) override
    {
        ++nodesLookedAt;
        return enumerators.count (node) != 0 ? enumerators[node] : juce::String();
    }
    std::optional<DeviceNode> parentNode (DeviceNode node) override
    {
        if (parents.count (node) == 0)
            return std::nullopt;
        return parents[node];
    }

private:
    DeviceNode nextNode = 1;
};
} // namespace qorm::test
