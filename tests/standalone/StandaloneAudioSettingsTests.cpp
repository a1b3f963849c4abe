#include "editor/WorkspaceDrawerOverlay.h"
#include "standalone/StandaloneAudioSettings.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/standalone/StandaloneRig.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/ManualAudioDevice.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::StandaloneRig;
using Wrapper = juce::AudioProcessor;

template <typename T>
T* findChild (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* typed = dynamic_cast<T*> (child))
            return typed;
        if (auto* inner = findChild<T> (*child))
            return inner;
    }
    return nullptr;
}

// A device type whose one device brings a control panel, as some Windows drivers do.
class ControlPanelDeviceType final : public juce::AudioIODeviceType
{
public:
    ControlPanelDeviceType() : juce::AudioIODeviceType ("Panel test device") {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Panel" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return 0; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new Device(); }

private:
    struct Device final : juce::AudioIODevice
    {
        Device() : juce::AudioIODevice ("Panel", "Panel test device") {}
        juce::StringArray getOutputChannelNames() override { return { "Out" }; }
        juce::StringArray getInputChannelNames() override { return {}; }
        juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
        int getDefaultBufferSize() override { return 256; }
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { opened = true; return {}; }
        void close() override { opened = false; }
        bool isOpen() override { return opened; }
        void start (juce::AudioIODeviceCallback*) override {}
        void stop() override {}
        bool isPlaying() override { return false; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return 256; }
        double getCurrentSampleRate() override { return 48000.0; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return 1; }
        juce::BigInteger getActiveInputChannels() const override { return {}; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }
        bool hasControlPanel() const override { return true; }
        bool opened = false;
    };
};

// The drawer over a stand-in of the editor, in the standalone program's state.
struct DrawerOverEditor
{
    explicit DrawerOverEditor (std::function<std::unique_ptr<StandaloneAudioSettings>()> factory)
    {
        window.setBounds (100, 100, 640, 700);
        window.addAndMakeVisible (editor);
        editor.setBounds (window.getLocalBounds());
        drawer.host = &editor;
        drawer.stateProvider = [] { return test::json (R"({"playbackMode": "standalone"})"); };
        drawer.createAudioSettings = std::move (factory);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    juce::Component window, editor;
    WorkspaceDrawerOverlay drawer;
};

TEST (StandaloneAudioFactories, OnlyTheHoldersProcessorGetsThePanel)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();
    auto& holder = *app.getHolder();

    auto panel = createStandaloneAudioSettings (*app.getProcessor(), nullptr);
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (&panel->getDeviceManager(), &holder.deviceManager);

    const struct { const char* what; Wrapper::WrapperType type; bool secondary; } others[] = {
        { "another standalone instance", Wrapper::wrapperType_Standalone, false },
        { "a secondary instance", Wrapper::wrapperType_Standalone, true },
        { "a plug-in", Wrapper::wrapperType_VST3, false },
    };
    for (const auto& other : others)
    {
        auto processor = test::makeProcessor (other.type, other.secondary);
        EXPECT_EQ (createStandaloneAudioSettings (*processor, nullptr), nullptr) << other.what;
    }
}

TEST (StandaloneAudioSettings, TheCanChangeCallbackLocksTheChooserAndSaysWhy)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();
    bool canChange = false;
    auto panel = createStandaloneAudioSettings (*app.getProcessor(), [&] { return canChange; });
    ASSERT_NE (panel, nullptr);
    panel->setSize (500, 460);

    for (const bool allowed : { false, true, false })
    {
        canChange = allowed;
        panel->updateStatus();
        EXPECT_EQ (panel->isDeviceChangeAllowed(), allowed);
        auto* output = test::comboLabelled (*panel, "Output:");
        ASSERT_NE (output, nullptr);
        EXPECT_EQ (output->isEnabled(), allowed);
        auto* device = rig.currentDevice();
        ASSERT_NE (device, nullptr);
        const auto expected = allowed ? "JACK: system, " + juce::String (juce::roundToInt (device->getCurrentSampleRate()))
                                            + " Hz, " + juce::String (device->getCurrentBufferSizeSamples()) + " samples"
                                      : juce::String (StandaloneAudioSettings::lockedStatus);
        EXPECT_EQ (panel->getStatusText(), expected);
    }

    // Without a device there is nothing to describe.
    app.getHolder()->deviceManager.closeAudioDevice();
    canChange = true;
    panel->updateStatus();
    EXPECT_EQ (panel->getStatusText(), StandaloneAudioSettings::noDeviceStatus);
}

TEST (StandaloneAudioSettings, ChoosingADeviceInThePanelReopensTheHoldersDevice)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();
    auto panel = createStandaloneAudioSettings (*app.getProcessor(), [] { return true; });
    ASSERT_NE (panel, nullptr);
    panel->setSize (500, 460);

    auto* types = test::comboLabelled (*panel, "Audio device type:");
    ASSERT_NE (types, nullptr);
    ASSERT_TRUE (test::choose (*types, "ALSA"));
    for (const auto* side : { "Output:", "Input:" })
    {
        juce::ComboBox* devices = nullptr;
        test::pumpMessagesUntil ([&] { return (devices = test::comboLabelled (*panel, side)) != nullptr
                                              && test::itemsOf (*devices).contains (test::alsaTestDeviceName); });
        ASSERT_NE (devices, nullptr) << side;
        ASSERT_TRUE (test::choose (*devices, test::alsaTestDeviceName)) << side;
    }

    auto* device = rig.currentDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "ALSA");
    EXPECT_EQ (device->getName(), test::alsaTestDeviceName);
    EXPECT_TRUE (device->isOpen() && device->isPlaying());
    EXPECT_TRUE (test::processesBlocksAtRateOf (*app.getProcessor(), *device));
    // The status line follows the device without a refresh from the drawer.
    EXPECT_TRUE (panel->getStatusText().startsWith (juce::String ("ALSA: ") + test::alsaTestDeviceName)) << panel->getStatusText();
}

TEST (StandaloneAudioSettings, TheMenusPanelLocksItselfWhileATakeIsStarting)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();
    auto& window = *app.getWindow();
    auto& processor = *app.getProcessor();

    window.getMenuBarModel().menuItemSelected (StandaloneWindow::audioSettingsItem, 0);
    ASSERT_NE (window.getAudioSettingsWindow(), nullptr);
    auto* panel = dynamic_cast<StandaloneAudioSettings*> (window.getAudioSettingsWindow()->getContentComponent());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (&panel->getDeviceManager(), &app.getHolder()->deviceManager);
    EXPECT_TRUE (panel->isDeviceChangeAllowed());

    processor.beginTakeStartRequest();
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return ! panel->isDeviceChangeAllowed(); }, 2000));
    EXPECT_EQ (panel->getStatusText(), StandaloneAudioSettings::lockedStatus);
    processor.dropTakeStartRequest();
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return panel->isDeviceChangeAllowed(); }, 2000));
}

TEST (StandaloneAudioSettingsLayout, TheDrawerSizesThePanelFromItsDeviceManager)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();
    test::ManualAudioSetup oneType (48000.0);
    juce::AudioDeviceManager withControlPanel;
    withControlPanel.addAudioDeviceType (std::make_unique<ControlPanelDeviceType>());
    ASSERT_EQ (withControlPanel.initialiseWithDefaultDevices (0, 1), juce::String());

    const struct { const char* what; std::function<std::unique_ptr<StandaloneAudioSettings>()> factory; int height; } cases[] = {
        { "ALSA and JACK", [&] { return createStandaloneAudioSettings (*app.getProcessor(), nullptr); }, 500 },
        { "one device type", [&] { return std::make_unique<StandaloneAudioSettings> (oneType.manager, nullptr); }, 424 },
        { "a control panel", [&] { return std::make_unique<StandaloneAudioSettings> (withControlPanel, nullptr); }, 424 + 52 },
    };
    for (const auto& c : cases)
    {
        DrawerOverEditor rigged (c.factory);
        rigged.drawer.openAudioSettings();
        ASSERT_EQ (rigged.drawer.getPage(), "audio") << c.what;
        auto* panel = findChild<StandaloneAudioSettings> (rigged.drawer);
        ASSERT_NE (panel, nullptr) << c.what;
        EXPECT_TRUE (panel->isVisible()) << c.what;
        EXPECT_EQ (panel->getY(), 4) << c.what;
        EXPECT_EQ (panel->getHeight(), c.height) << c.what;
        EXPECT_EQ (panel->getParentComponent()->getHeight(), c.height + 16) << c.what;
    }
}
} // namespace
} // namespace qorm
