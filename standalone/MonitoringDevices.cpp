/*
 * Keeps the processor's Bluetooth flag in step with the output device. Device changes and timer
 * ticks both end in refresh, which tests the device and calls back when the flag has turned.
 * refreshBluetoothOutputFlag makes the same test once, on demand and without the callback. Both go
 * through deviceUsesBluetooth, so an opener set for tests applies to either path.
 */
#include "standalone/MonitoringDevices.h"

#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/StandaloneHolder.h"

namespace qorm
{
namespace
{
AudioEndpointsOpener& endpointsOverride()
{
    static AudioEndpointsOpener opener;
    return opener;
}

bool deviceUsesBluetooth (juce::AudioDeviceManager& deviceManager)
{
    const auto& opener = endpointsOverride();
    return opener != nullptr ? usesBluetoothAudio (deviceManager, opener) : usesBluetoothAudio (deviceManager);
}
} // namespace

MonitoringDevices::MonitoringDevices (AudioPluginAudioProcessor& p, juce::AudioDeviceManager& manager,
                                      std::function<void()> changed)
    : processor (p), deviceManager (manager), onChange (std::move (changed))
{
    deviceManager.addChangeListener (this);
    startTimer (intervalMs);
}

MonitoringDevices::~MonitoringDevices()
{
    // Both sources are cut off before the members go, so no refresh can reach a half-destroyed
    // object.
    stopTimer();
    deviceManager.removeChangeListener (this);
}

void MonitoringDevices::refresh()
{
    if (! isPrimaryStandaloneProcessor (processor))
        return;
    const auto before = processor.isBluetoothOutput();
    processor.setBluetoothOutput (deviceUsesBluetooth (deviceManager));
    // Called for a turn in either direction; the first refresh counts too when it finds Bluetooth
    // and the flag was still false.
    if (processor.isBluetoothOutput() != before && onChange != nullptr)
        onChange();
}

void MonitoringDevices::changeListenerCallback (juce::ChangeBroadcaster*) { refresh(); }
void MonitoringDevices::timerCallback() { refresh(); }

std::unique_ptr<MonitoringDevices> createStandaloneMonitoringDevices (AudioPluginAudioProcessor& processor,
                                                                      std::function<void()> onChange)
{
    auto* holder = standaloneHolderOf (processor);
    if (holder == nullptr)
        return nullptr;
    return std::make_unique<MonitoringDevices> (processor, holder->deviceManager, std::move (onChange));
}

bool refreshBluetoothOutputFlag (AudioPluginAudioProcessor& processor)
{
    if (auto* holder = standaloneHolderOf (processor))
        processor.setBluetoothOutput (deviceUsesBluetooth (holder->deviceManager));
    return processor.isBluetoothOutput();
}

namespace detail
{
void setStandaloneAudioEndpoints (AudioEndpointsOpener opener)
{
    endpointsOverride() = std::move (opener);
}
} // namespace detail
} // namespace qorm
