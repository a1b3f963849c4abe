#pragma once

#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/StandaloneApp.h"
#include "tests/support/AudioTestDevices.h"
#include "tests/support/TempHome.h"
#include "tests/support/gui/BrowserChild.h"

#include <memory>
#include <optional>

namespace qorm::test
{
// getQORM's application in this test process, in a home of its own with the ALSA test
// device and a private JACK server. Runs of the application come one after another
// in the same home, the way a user starts the program again.
class StandaloneRig
{
public:
    StandaloneRig();
    ~StandaloneRig();

    StandaloneApp& start();
    // Starts with JACK's "system" device saved as the choice.
    StandaloneApp& startOnJack();
    void stop();
    StandaloneApp& app() const { return *application; }

    // The device the next start finds in the settings file.
    static void saveDeviceChoice (const juce::String& type, const juce::String& name);
    static juce::String savedDeviceType();

    // The device the holder runs on now.
    juce::AudioIODevice* currentDevice() const;

    TempHome home;
    JackTestServer jack;

private:
    std::optional<ScopedStandaloneBrowserChild> browserChild;
    std::unique_ptr<StandaloneApp> application;
};

// True once the processor's processBlock has run twice after now, at the device's rate.
bool processesBlocksAtRateOf (const AudioPluginAudioProcessor& processor, juce::AudioIODevice& device);

// The combo box that the label with this text names (JUCE's device selector labels
// its combo boxes "Audio device type:", "Output:", "Input:").
juce::ComboBox* comboLabelled (juce::Component& root, const juce::String& labelText);
juce::StringArray itemsOf (const juce::ComboBox& combo);
// Chooses the item as a click would; false when the combo box has no such item.
bool choose (juce::ComboBox& combo, const juce::String& itemText);
} // namespace qorm::test
