/*
 * Checks how an audio endpoint is judged to be Bluetooth, using an in-memory set of endpoints,
 * connections and device nodes that each case builds for itself. A name and a direction first
 * select an endpoint, preferring the default one. That endpoint's instance id, the nodes above it
 * and the devices it is wired to are then searched for a Bluetooth enumerator. The fake counts the
 * nodes looked at, which lets the tests bound the search. The last test opens the real platform
 * endpoints instead.
 */
#include "tests/support/FakeAudioEndpoints.h"
#include "timeline/BluetoothEndpointCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qorm
{
namespace
{
using Flow = platform::AudioEndpoints::Flow;
using test::FakeAudioEndpoints;

TEST (BluetoothOutput, AnEndpointIsBluetoothByItsIdItsTreeOrWhatItIsWiredTo)
{
    struct Case
    {
        const char* what;
        std::function<void (FakeAudioEndpoints&)> build;   // builds endpoint "ep"
        bool bluetooth;
    };
    // What counts is the front of an instance id, in upper or lower case: "bthhfenum\..." matches,
    // while "USB\BTHLIKE\1" does not, although BTH occurs further in.
    const std::vector<Case> cases = {
        { "a Bluetooth instance id", [] (FakeAudioEndpoints& t) { t.addEndpoint ("ep", "Headset", Flow::render, "BTHENUM\\{0000110b}_VID&0001"); },
          true },
        { "a hands-free id in lower case",
          [] (FakeAudioEndpoints& t) { t.addEndpoint ("ep", "Headset", Flow::render, "bthhfenum\\bthhfpaudio\\8&1"); }, true },
        { "BTH only further into the id", [] (FakeAudioEndpoints& t) { t.addEndpoint ("ep", "Speakers", Flow::render, "USB\\BTHLIKE\\1"); },
          false },
        { "a software endpoint wired to a Bluetooth device",
          [] (FakeAudioEndpoints& t) {
              t.addEndpoint ("ep", "Headphones", Flow::render, "SWD\\MMDEVAPI\\{0.0.0.00000000}.{abc}");
              // The Bluetooth device comes second, so a check that stopped at the first connection
              // would miss it.
              t.connections["ep"] = { "usb-side", "bt-side" };
              t.instanceIds["usb-side"] = "USB\\VID_1234&PID_5678\\1";
              t.instanceIds["bt-side"] = "BTHENUM\\{0000110b-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002\\7&1";
          },
          true },
        { "a software endpoint wired to a USB device",
          [] (FakeAudioEndpoints& t) {
              t.addEndpoint ("ep", "Speakers", Flow::render, "SWD\\MMDEVAPI\\{0.0.0.00000000}.{def}");
              // The second device has no instance id at all. It must count as not Bluetooth and
              // must not upset the check.
              t.connections["ep"] = { "usb-side", "unknown-side" };
              t.instanceIds["usb-side"] = "USB\\VID_1234&PID_5678\\1";
          },
          false },
        { "a Bluetooth node up the tree",
          [] (FakeAudioEndpoints& t) {
              t.addEndpoint ("ep", "Headset", Flow::render, "SWD\\MMDEVAPI\\x");
              // A chain is listed from the device's own node upwards. The match sits in the middle
              // and in mixed case, so the walk has to pass the first node and ignore case here
              // too.
              t.addNodeChain ("SWD\\MMDEVAPI\\x", { "SWD", "BthLEEnum", "ROOT" });
          },
          true },
        { "a Bluetooth node up the tree of the wired device",
          [] (FakeAudioEndpoints& t) {
              t.addEndpoint ("ep", "Headset", Flow::render, "SWD\\MMDEVAPI\\x");
              t.connections["ep"] = { "wired" };
              t.instanceIds["wired"] = "HDAUDIO\\FUNC_01\\1";
              t.addNodeChain ("HDAUDIO\\FUNC_01\\1", { "HDAUDIO", "BTH", "ROOT" });
          },
          true },
        { "a tree without Bluetooth",
          [] (FakeAudioEndpoints& t) {
              t.addEndpoint ("ep", "Speakers", Flow::render, "HDAUDIO\\FUNC_01\\1");
              t.addNodeChain ("HDAUDIO\\FUNC_01\\1", { "HDAUDIO", "PCI", "ACPI", "ROOT" });
          },
          false },
        { "a node that is its own parent",
          [] (FakeAudioEndpoints& t) {
              t.addEndpoint ("ep", "Speakers", Flow::render, "HDAUDIO\\1");
              t.addNodeChain ("HDAUDIO\\1", { "HDAUDIO" });
              // Makes the walk go round in a circle. Without a limit on the number of nodes it
              // would not end.
              t.parents[t.nodesByInstance["HDAUDIO\\1"]] = t.nodesByInstance["HDAUDIO\\1"];
          },
          false },
        { "no instance id", [] (FakeAudioEndpoints& t) { t.addEndpoint ("ep", "Speakers", Flow::render, ""); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeAudioEndpoints tree;
        c.build (tree);
        EXPECT_EQ (isBluetoothDevice (tree, "ep"), c.bluetooth);
        // Up to 64 nodes for the endpoint itself and 64 for each wired device, of which no case
        // has more than two: 192 in all.
        EXPECT_LE (tree.nodesLookedAt, 64 * 3);
    }
}

TEST (BluetoothOutput, TheTreeWalkLooksAtNoMoreThanSixtyFourNodes)
{
    for (const int level : { 0, 63, 64, 100 })
    {
        SCOPED_TRACE (level);
        // The Bluetooth node stands at index level. Level 63 is the 64th node and the last one
        // looked at, so it is still found; level 64 would be the 65th and is not.
        std::vector<juce::String> chain ((size_t) level + 1, "PCI");
        chain.back() = "BTHENUM";
        FakeAudioEndpoints tree;
        tree.addNodeChain ("SWD\\x", chain);
        EXPECT_EQ (isBluetoothInstanceId (tree, "SWD\\x"), level < 64);
        EXPECT_LE (tree.nodesLookedAt, 64);
    }
}

TEST (BluetoothOutput, TheNamedEndpointIsTheDefaultFirstThenTheEnumerationOrder)
{
    // Three endpoints share the name "Headphones", two for output and one for input. The USB
    // output is added before the Bluetooth one, so picking the latter requires the default to be
    // honoured.
    const auto build = [] (FakeAudioEndpoints& t) {
        t.addEndpoint ("usb-out", "Headphones", Flow::render, "USB\\1");
        t.addEndpoint ("bt-out", "Headphones", Flow::render, "BTHENUM\\2");
        t.addEndpoint ("bt-in", "Microphone", Flow::capture, "BTHENUM\\3");
        t.addEndpoint ("usb-in", "Headphones", Flow::capture, "USB\\4");
    };
    const struct
    {
        const char* what;
        const char* defaultRender;
        const char* name;
        Flow flow;
        const char* found;   // empty: none
        bool bluetooth;
    } cases[] = {
        { "no default: the first of the name", "", "Headphones", Flow::render, "usb-out", false },
        { "the default among equal names", "bt-out", "Headphones", Flow::render, "bt-out", true },
        { "a default of another name changes nothing", "usb-out", "Headphones", Flow::render, "usb-out", false },
        { "only the asked side", "", "Headphones", Flow::capture, "usb-in", false },
        { "a capture endpoint", "", "Microphone", Flow::capture, "bt-in", true },
        { "a name of the other side", "", "Microphone", Flow::render, "", false },
        { "names match exactly", "", "headphones", Flow::render, "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeAudioEndpoints tree;
        build (tree);
        // Without a default the map gets no entry, which differs from an entry with an empty id.
        if (juce::String (c.defaultRender).isNotEmpty())
            tree.defaults[Flow::render] = c.defaultRender;
        const auto found = findNamedEndpoint (tree, c.name, c.flow);
        EXPECT_EQ (found.has_value() ? found->id : juce::String(), c.found);
        // A name that matches no endpoint must answer false here, not fail.
        EXPECT_EQ (isBluetoothEndpointNamed (tree, c.name, c.flow), c.bluetooth);
    }
}

TEST (BluetoothOutput, ThisSystemReportsNoEndpoints)
{
    const auto endpoints = platform::AudioEndpoints::open();
    // Opening gives an object even where there is nothing to list, so callers can ask it directly
    // and get "not Bluetooth" for any name.
    ASSERT_NE (endpoints, nullptr);
    EXPECT_TRUE (endpoints->activeEndpoints().empty());
    EXPECT_FALSE (isBluetoothEndpointNamed (*endpoints, "Headphones", Flow::render));
}
} // namespace
} // namespace qorm
