/*
 * Shows the standalone's audio device and decides when it may be changed. Construction, the device
 * manager's change messages and outside calls all lead to updateStatus(), which asks the callback,
 * enables or locks the chooser to match and picks the status text. The factory binds a panel to
 * the holder's device manager, which the panel keeps by reference and must not outlive.
 */
#include "standalone/StandaloneAudioSettings.h"

#include "editor/WorkspaceTheme.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/StandaloneHolder.h"

namespace qorm
{
namespace
{
constexpr int maxChannels = 2;   // the processor's main buses are stereo

juce::String deviceStatus (juce::AudioDeviceManager& deviceManager)
{
    auto* device = deviceManager.getCurrentAudioDevice();
    // A device can be selected yet closed, and both cases read as no device.
    if (device == nullptr || ! device->isOpen())
        return StandaloneAudioSettings::noDeviceStatus;
    return device->getTypeName() + ": " + device->getName() + ", "
         + juce::String (juce::roundToInt (device->getCurrentSampleRate())) + " Hz, "
         + juce::String (device->getCurrentBufferSizeSamples()) + " samples";
}
} // namespace

StandaloneAudioSettings::StandaloneAudioSettings (juce::AudioDeviceManager& manager, std::function<bool()> canChangeDevice)
    : deviceManager (manager),
      canChange (std::move (canChangeDevice)),
      chooser (manager, 0, maxChannels, 0, maxChannels, false, false, true, false)
{
    statusLine.setFont (workspaceTheme::weightedUiFont (12.0f, 400));
    statusLine.setColour (juce::Label::textColourId, workspaceTheme::palette::textMuted);
    statusLine.setJustificationType (juce::Justification::centredLeft);
    statusLine.setBorderSize ({});
    addAndMakeVisible (statusLine);
    addAndMakeVisible (chooser);
    deviceManager.addChangeListener (this);
    updateStatus();
}

StandaloneAudioSettings::~StandaloneAudioSettings()
{
    // The manager outlives the panel, so without this its next change message would call into a
    // destroyed object.
    deviceManager.removeChangeListener (this);
}

void StandaloneAudioSettings::updateStatus()
{
    // An empty callback locks nothing. The callback is asked only here, so whoever changes what it
    // reads must call updateStatus() before the lock follows.
    const auto allowed = canChange == nullptr || canChange();
    chooser.setEnabled (allowed);
    statusLine.setText (allowed ? deviceStatus (deviceManager) : juce::String (lockedStatus), juce::dontSendNotification);
}

void StandaloneAudioSettings::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateStatus();
}

void StandaloneAudioSettings::resized()
{
    // Of the 28 pixels the text gets 22; the other 6 are the gap above the chooser.
    statusLine.setBounds (0, 0, getWidth(), statusHeight - 6);
    // The chooser sets its own height from what it shows.
    chooser.setBounds (0, statusHeight, getWidth(), std::max (getHeight() - statusHeight, 0));
}

std::unique_ptr<StandaloneAudioSettings> createStandaloneAudioSettings (AudioPluginAudioProcessor& processor,
                                                                        std::function<bool()> canChange)
{
    auto* holder = standaloneHolderOf (processor);
    if (holder == nullptr)
        return nullptr;
    return std::make_unique<StandaloneAudioSettings> (holder->deviceManager, std::move (canChange));
}

bool standaloneDeviceChangeAllowed (const AudioPluginAudioProcessor& processor) noexcept
{
    return ! processor.isCaptureStepBusy() && ! processor.isTakeStartPending() && ! processor.isStandaloneMonitoringActive()
        && ! processor.isMonitoringRequestPending();
}
} // namespace qorm
