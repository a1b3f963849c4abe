#pragma once

#include "timeline/gui/BluetoothOutput.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace qorm
{
class AudioPluginAudioProcessor;

// Watches getQORM's output device for a change to or from Bluetooth, on every device
// change and on a short timer (a headset can take over the same device without one).
// A change reaches the processor's Bluetooth flag, which switches live monitoring off;
// the callback then lets the editor say why.
class MonitoringDevices : private juce::ChangeListener,
                          private juce::Timer
{
public:
    MonitoringDevices (AudioPluginAudioProcessor& processor, juce::AudioDeviceManager& deviceManager,
                       std::function<void()> onChange);
    ~MonitoringDevices() override;

    void refresh();

    static constexpr int intervalMs = 250;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    AudioPluginAudioProcessor& processor;
    juce::AudioDeviceManager& deviceManager;
    std::function<void()> onChange;
};

// The watcher of the standalone holder's output device; none for any other processor.
std::unique_ptr<MonitoringDevices> createStandaloneMonitoringDevices (AudioPluginAudioProcessor& processor,
                                                                      std::function<void()> onChange);

// Tests the holder's device again, as a take is about to start, and answers the
// processor's Bluetooth flag; any other processor's flag is answered as it stands.
bool refreshBluetoothOutputFlag (AudioPluginAudioProcessor& processor);

namespace detail
{
// Tests put an endpoint tree of their own behind getQORM's device; null gives back the
// system's. Message thread only.
void setStandaloneAudioEndpoints (AudioEndpointsOpener opener);   // test seam
} // namespace detail
} // namespace qorm
