#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <memory>

namespace qorm
{
class AudioPluginAudioProcessor;

// getQORM's device panel: JUCE's device chooser on the holder's device manager under
// a status line. The chooser is locked while the can-change callback says no, so a
// take, a job or live monitoring never loses its device halfway.
class StandaloneAudioSettings : public juce::Component,
                                private juce::ChangeListener
{
public:
    StandaloneAudioSettings (juce::AudioDeviceManager& deviceManager, std::function<bool()> canChange);
    ~StandaloneAudioSettings() override;

    // Enables or locks the chooser and rewrites the status line.
    void updateStatus();

    juce::AudioDeviceManager& getDeviceManager() const noexcept { return deviceManager; }
    juce::String getStatusText() const { return statusLine.getText(); }   // test seam
    bool isDeviceChangeAllowed() const noexcept { return chooser.isEnabled(); }   // test seam

    void resized() override;

    static constexpr int statusHeight = 28;
    static constexpr const char* lockedStatus = "Finish recording, processing or monitoring to change audio devices.";
    static constexpr const char* noDeviceStatus = "No audio device is open. Choose one below.";

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::AudioDeviceManager& deviceManager;
    std::function<bool()> canChange;
    juce::Label statusLine;
    juce::AudioDeviceSelectorComponent chooser;
};

// The panel for the standalone holder's processor; none for any other processor.
std::unique_ptr<StandaloneAudioSettings> createStandaloneAudioSettings (AudioPluginAudioProcessor& processor,
                                                                        std::function<bool()> canChange);

// The menu bar's panel locks itself while the processor records, arms or starts a take,
// runs a job, monitors the input or is opening the microphone for it.
bool standaloneDeviceChangeAllowed (const AudioPluginAudioProcessor& processor) noexcept;
} // namespace qorm
