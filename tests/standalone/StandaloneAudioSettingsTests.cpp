/*
 * Checks the audio settings panel, the switching off of monitoring over Bluetooth and the drawer's
 * sizing of the panel. Tests of real devices run the program on JACK or ALSA. The Bluetooth tests
 * put FakeDeviceType into a device manager and let FakeEndpointTree say how that device is
 * connected; the shared name headphonesName ties the two together. A test flips overBluetooth and
 * then either lets messages run, so that a timer finds the change, or calls a refresh itself. The
 * endpoint hook is shared, so one FakeEndpointTree is alive at a time.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/EditorShellRules.h"
#include "editor/WorkspaceDrawerOverlay.h"
#include "standalone/MonitoringDevices.h"
#include "standalone/StandaloneAudioSettings.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/standalone/StandaloneRig.h"
#include "tests/support/FakeAudioEndpoints.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/ManualAudioDevice.h"

#include <gtest/gtest.h>

#include <utility>

namespace qorm
{
namespace
{
using test::StandaloneRig;
using Wrapper = juce::AudioProcessor;

// Searches depth first, testing each child before its descendants, and returns the first match or
// nullptr. The root itself is not tested.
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

// A device type with one stereo output device, named as the test needs: a control
// panel as some Windows drivers bring, or a Windows audio type for the Bluetooth check.
class FakeDeviceType final : public juce::AudioIODeviceType
{
public:
    FakeDeviceType (const juce::String& typeName, const juce::String& deviceName, bool controlPanel)
        : juce::AudioIODeviceType (typeName), name (deviceName), hasPanel (controlPanel) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool input) const override { return input ? juce::StringArray() : juce::StringArray (name); }
    // An index of -1 tells the manager that there is no default input, which fits the empty list
    // of input names.
    int getDefaultDeviceIndex (bool input) const override { return input ? -1 : 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool input) const override { return d != nullptr && ! input ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // The caller owns the new device. The input name is ignored, and an output name other than the
    // type's own, an empty one included, gives nullptr.
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
    {
        return output == name ? new Device (name, getTypeName(), hasPanel) : nullptr;
    }

private:
    struct Device final : juce::AudioIODevice
    {
        Device (const juce::String& n, const juce::String& type, bool panel) : juce::AudioIODevice (n, type), hasPanel (panel) {}
        // Closing here makes sure that a callback still attached hears that the device has stopped
        // before the device is gone.
        ~Device() override { close(); }
        juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
        juce::StringArray getInputChannelNames() override { return {}; }
        juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
        int getDefaultBufferSize() override { return 256; }
        // An empty string reports success. The requested rate and buffer size are ignored because
        // the device offers only 48000 Hz and 256 samples. The output channels are kept as asked
        // for, so getActiveOutputChannels reports what the manager opened.
        juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double, int) override
        {
            activeOutputs = outputs;
            opened = true;
            return {};
        }
        void close() override
        {
            stop();
            opened = false;
        }
        bool isOpen() override { return opened; }
        // The callback is prepared before it is stored, so isPlaying is still false while it gets
        // ready. No audio block is ever delivered: the device only goes through its states. A null
        // callback leaves it not playing.
        void start (juce::AudioIODeviceCallback* callback) override
        {
            if (callback != nullptr)
                callback->audioDeviceAboutToStart (this);
            running = callback;
        }
        void stop() override
        {
            // The pointer is cleared before the callback is told, so the callback already sees a
            // device that is not playing, and a second stop, such as the one from close, tells
            // nobody twice.
            if (auto* callback = std::exchange (running, nullptr))
                callback->audioDeviceStopped();
        }
        bool isPlaying() override { return running != nullptr; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return 256; }
        double getCurrentSampleRate() override { return 48000.0; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
        juce::BigInteger getActiveInputChannels() const override { return {}; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }
        bool hasControlPanel() const override { return hasPanel; }

        const bool hasPanel;
        bool opened = false;
        juce::BigInteger activeOutputs;
        // Not owned; it is null whenever the device is not playing.
        juce::AudioIODeviceCallback* running = nullptr;
    };

    const juce::String name;
    const bool hasPanel;
};

constexpr const char* windowsAudioType = "Windows Audio";
constexpr const char* headphonesName = "Headphones";

// Moves the manager onto a fake Windows audio device named "Headphones".
void useWindowsHeadphones (juce::AudioDeviceManager& manager)
{
    // The type has to be added before it can be selected by name, and the manager takes ownership
    // of it. The assertions below leave only this helper: a calling test records the failure but
    // carries on.
    manager.addAudioDeviceType (std::make_unique<FakeDeviceType> (windowsAudioType, headphonesName, false));
    manager.setCurrentAudioDeviceType (windowsAudioType, true);
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->getName(), headphonesName);
    ASSERT_GT (device->getActiveOutputChannels().countNumberOfSetBits(), 0);
}

// The system's endpoints as the Bluetooth check sees them: the headphones' one render
// endpoint, enumerated by the Bluetooth stack or by a wired audio driver as the test
// switches it.
struct FakeEndpointTree
{
    // The hook builds a fresh tree on every call and reads overBluetooth at that moment, so
    // flipping the flag takes effect at the next look. It holds a pointer to this object, which
    // therefore has to stay where it is while the hook is set.
    FakeEndpointTree()
    {
        detail::setStandaloneAudioEndpoints ([this]
        {
            auto tree = std::make_unique<test::FakeAudioEndpoints>();
            // The endpoint's id and name are the same in both states and only the path of its
            // driver differs, so the output looks like the same device connected in another way.
            tree->addEndpoint ("{0.0.0.00000000}.{headphones}", headphonesName, platform::AudioEndpoints::Flow::render,
                               overBluetooth ? "BTHENUM\\{0000110b}\\7&1A2B" : "HDAUDIO\\FUNC_01\\4&9C3D");
            return tree;
        });
    }
    // Takes the hook away before the object it points to is gone.
    ~FakeEndpointTree() { detail::setStandaloneAudioEndpoints (nullptr); }

    bool overBluetooth = false;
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
        // The drawer gets its panel from this factory, so each test decides which device manager
        // the panel is built on.
        drawer.createAudioSettings = std::move (factory);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    // Declared before the drawer so that they outlive it, since the drawer keeps a pointer to the
    // editor as its host.
    juce::Component window, editor;
    WorkspaceDrawerOverlay drawer;
};

TEST (StandaloneAudioFactories, OnlyTheHoldersProcessorGetsThePanelAndTheWatcher)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();
    auto& holder = *app.getHolder();

    auto panel = createStandaloneAudioSettings (*app.getProcessor(), nullptr);
    ASSERT_NE (panel, nullptr);
    // The panel works on the holder's own manager and not a copy, so a choice made in it reaches
    // the running program.
    EXPECT_EQ (&panel->getDeviceManager(), &holder.deviceManager);
    EXPECT_NE (createStandaloneMonitoringDevices (*app.getProcessor(), nullptr), nullptr);

    // The first case has the same wrapper type as the app's processor and is still refused. What
    // counts is being the holder's processor, not being standalone.
    const struct { const char* what; Wrapper::WrapperType type; bool secondary; } others[] = {
        { "another standalone instance", Wrapper::wrapperType_Standalone, false },
        { "a secondary instance", Wrapper::wrapperType_Standalone, true },
        { "a plug-in", Wrapper::wrapperType_VST3, false },
    };
    for (const auto& other : others)
    {
        auto processor = test::makeProcessor (other.type, other.secondary);
        EXPECT_EQ (createStandaloneAudioSettings (*processor, nullptr), nullptr) << other.what;
        EXPECT_EQ (createStandaloneMonitoringDevices (*processor, nullptr), nullptr) << other.what;
    }
}

TEST (StandaloneAudioSettings, TheCanChangeCallbackLocksTheChooserAndSaysWhy)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();
    bool canChange = false;
    // The flag is captured by reference, so changing it below changes the answer that the panel
    // gets at its next updateStatus.
    auto panel = createStandaloneAudioSettings (*app.getProcessor(), [&] { return canChange; });
    ASSERT_NE (panel, nullptr);
    panel->setSize (500, 460);

    // Locking comes both first and last, so the test also shows that an unlocked panel can be
    // locked again.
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
        // At 48000 Hz with 256 samples the unlocked text would be "JACK: system, 48000 Hz, 256
        // samples". The rate is rounded to a whole number first.
        const auto expected = allowed ? "JACK: system, " + juce::String (juce::roundToInt (device->getCurrentSampleRate()))
                                            + " Hz, " + juce::String (device->getCurrentBufferSizeSamples()) + " samples"
                                      : juce::String (StandaloneAudioSettings::lockedStatus);
        EXPECT_EQ (panel->getStatusText(), expected);
    }

    // Without a device there is nothing to describe.
    app.getHolder()->deviceManager.closeAudioDevice();
    // The last pass left the panel locked, so the lock is lifted to test the text about the device
    // alone.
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

    // Asked for only now, because choosing another device replaces the device object and an
    // earlier pointer would be stale.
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

    // The test never calls updateStatus on this panel, so the panel has to notice the pending
    // request and its end by itself while messages run, within two seconds each.
    processor.beginTakeStartRequest();
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return ! panel->isDeviceChangeAllowed(); }, 2000));
    EXPECT_EQ (panel->getStatusText(), StandaloneAudioSettings::lockedStatus);
    processor.dropTakeStartRequest();
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return panel->isDeviceChangeAllowed(); }, 2000));
}

TEST (StandaloneAudioMonitoring, ABluetoothChangeSwitchesMonitoringOffForThePrimaryInstanceOnly)
{
    FakeEndpointTree tree;
    // The last column says whether the watcher may act on the instance. It is true only for a
    // standalone processor that is not secondary, and the expectations below are derived from it.
    const struct { const char* what; Wrapper::WrapperType type; bool secondary; bool primary; } cases[] = {
        { "primary standalone", Wrapper::wrapperType_Standalone, false, true },
        { "secondary standalone", Wrapper::wrapperType_Standalone, true, false },
        { "plug-in", Wrapper::wrapperType_VST3, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        tree.overBluetooth = false;
        // The watcher refers to both the manager and the processor, so it is declared after them
        // and goes first at the end of each pass.
        juce::AudioDeviceManager manager;
        useWindowsHeadphones (manager);
        auto processor = test::makeProcessor (c.type, c.secondary);
        processor->prepareToPlay (48000.0, 256);
        EXPECT_EQ (processor->setInputMonitoring (true), c.primary);
        // Set by hand so that its clearing can be seen: the switch to Bluetooth drops the request
        // on the primary instance and leaves it standing on the others.
        processor->setMonitoringRequestPending (true);
        const auto generation = processor->getMonitoringGeneration();

        int changes = 0;
        MonitoringDevices watcher (*processor, manager, [&] { ++changes; });
        watcher.refresh();
        EXPECT_EQ (changes, 0) << "a wired device changes nothing";

        // A headset takes over the same device: the timer alone finds it.
        tree.overBluetooth = true;
        // The wait ends early only for the primary instance. For the others no change may come, so
        // it runs its full four intervals and its result is not checked.
        test::pumpMessagesUntil ([&] { return changes > 0; }, 4 * MonitoringDevices::intervalMs);
        // A further look at an unchanged device must not count again, so the primary instance
        // stays at one change.
        watcher.refresh();
        EXPECT_EQ (changes, c.primary ? 1 : 0);
        EXPECT_EQ (processor->isBluetoothOutput(), c.primary);
        EXPECT_EQ (processor->getMonitoringGeneration(), generation + (c.primary ? 1 : 0)) << "raised once";
        // False in every case, for two reasons: the primary instance had it switched off, and the
        // others were refused it at the start.
        EXPECT_FALSE (processor->isLiveTuningEnabled());
        EXPECT_EQ (processor->isMonitoringRequestPending(), ! c.primary);
        EXPECT_FALSE (processor->setInputMonitoring (true)) << "no monitoring over Bluetooth";

        tree.overBluetooth = false;
        // Going back to the wired device is a change too. For the primary instance the callback
        // count goes from 0 to 1 to 2, and the generation rises by one at each of the two
        // switches.
        watcher.refresh();
        EXPECT_EQ (changes, c.primary ? 2 : 0);
        EXPECT_FALSE (processor->isBluetoothOutput());
        EXPECT_EQ (processor->getMonitoringGeneration(), generation + (c.primary ? 2 : 0));
        processor->releaseResources();
    }
}

// getQORM on JACK with Windows headphones and live tuning on: its editor, or nullptr
// when either is missing.
AudioPluginAudioProcessorEditor* monitoringOnHeadphones (StandaloneRig& rig)
{
    auto& app = rig.startOnJack();
    auto& processor = *app.getProcessor();
    auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*> (app.getWindow()->getContentComponent());
    // Callers create their FakeEndpointTree first, and it starts out wired, so the headphones are
    // not on Bluetooth when monitoring is asked for below.
    useWindowsHeadphones (app.getHolder()->deviceManager);
    // The condition asks for monitoring and tests the answer in one go, so the request is repeated
    // while messages run until it is granted or three seconds are over.
    if (! test::pumpMessagesUntil ([&] { return processor.setInputMonitoring (true); }, 3000))
        return nullptr;
    return editor;
}

TEST (StandaloneAudioMonitoring, GetQormsEditorSaysWhyLiveTuningWentOffAndClearsItOnlyAfterward)
{
    StandaloneRig rig;
    FakeEndpointTree tree;
    auto* editor = monitoringOnHeadphones (rig);
    ASSERT_NE (editor, nullptr);
    auto& processor = *rig.app().getProcessor();
    // Read once monitoring is on, so the rise by one below comes from the Bluetooth switch alone.
    const auto generation = processor.getMonitoringGeneration();
    const juce::String notice (editorShell::bluetoothMonitoringNotice);

    tree.overBluetooth = true;
    // No refresh is called here. The notice has to come from the editor's own watcher, which needs
    // messages to run.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return editor->getWorkspaceNotice() == notice; }, 3000));
    EXPECT_FALSE (processor.isLiveTuningEnabled());
    EXPECT_EQ (processor.getMonitoringGeneration(), generation + 1);

    tree.overBluetooth = false;
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return editor->getWorkspaceNotice().isEmpty(); }, 3000));

    // A notice of something else is left alone.
    editor->setWorkspaceNotice ("Saved for later.");
    // Three intervals give the watcher time to look again with a wired output, which is when it
    // clears its own notice.
    test::pumpMessagesFor (3 * MonitoringDevices::intervalMs);
    EXPECT_EQ (editor->getWorkspaceNotice(), "Saved for later.");
}

TEST (StandaloneAudioMonitoring, RefreshingTheFlagAsksTheHoldersDeviceAndAnswersTheStoredFlag)
{
    StandaloneRig rig;
    FakeEndpointTree tree;
    auto& app = rig.startOnJack();
    auto& holders = *app.getProcessor();
    useWindowsHeadphones (app.getHolder()->deviceManager);
    // Lets what the device change has set off run its course before the loop, in which no messages
    // are handled.
    test::pumpMessagesFor (50);

    // No messages run between a switch and the refresh, so the editor's watcher has no
    // say in what the refresh finds.
    for (const bool overBluetooth : { true, false, true })
    {
        tree.overBluetooth = overBluetooth;
        EXPECT_EQ (refreshBluetoothOutputFlag (holders), overBluetooth);
        EXPECT_EQ (holders.isBluetoothOutput(), overBluetooth);
    }

    // Another instance has no device of the holder's to ask: its flag stands.
    auto other = test::makeProcessor (Wrapper::wrapperType_Standalone);
    // The stored flag and the endpoints disagree on purpose: if the refresh looked at the device
    // it would answer false, so true proves that it returned the stored flag.
    other->setBluetoothOutput (true);
    tree.overBluetooth = false;
    EXPECT_TRUE (refreshBluetoothOutputFlag (*other));
    EXPECT_TRUE (other->isBluetoothOutput());
}

// A take asked for right after the output went over to Bluetooth, before the device
// watcher's next look (no message runs in between): the take's request tests the
// device itself, so monitoring is off and the editor says why; a wired device keeps it.
TEST (WiredPage, ATakeAskedForOverBluetoothStartsWithLiveTuningOffAndSaysWhy)
{
    for (const auto overBluetooth : { true, false })
    {
        SCOPED_TRACE (overBluetooth);
        // Each pass starts its own program, because the Bluetooth pass leaves live tuning off and
        // the wired pass needs it on at the start.
        StandaloneRig rig;
        FakeEndpointTree tree;
        auto* editor = monitoringOnHeadphones (rig);
        ASSERT_NE (editor, nullptr);
        auto& processor = *rig.app().getProcessor();

        tree.overBluetooth = overBluetooth;
        editor->beginStandaloneRecording (false, false, std::nullopt);
        EXPECT_TRUE (processor.isTakeStartPending()) << "the take is asked for either way";
        EXPECT_EQ (processor.isBluetoothOutput(), overBluetooth);
        EXPECT_EQ (processor.isLiveTuningEnabled(), ! overBluetooth);
        EXPECT_EQ (editor->getWorkspaceNotice(), overBluetooth ? juce::String (editorShell::bluetoothMonitoringNotice) : juce::String());
        // Gives what the request has set off some time to run before the rig and the endpoints are
        // torn down.
        test::pumpMessagesFor (100);
    }
}

TEST (StandaloneAudioSettingsLayout, TheDrawerSizesThePanelFromItsDeviceManager)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();
    test::ManualAudioSetup oneType (48000.0);
    juce::AudioDeviceManager withControlPanel;
    withControlPanel.addAudioDeviceType (std::make_unique<FakeDeviceType> ("Panel test device", "Panel", true));
    // Asks for no inputs and one output, as the fake type has no input device. An empty string
    // means the device opened.
    ASSERT_EQ (withControlPanel.initialiseWithDefaultDevices (0, 1), juce::String());

    // The heights follow from what the chooser shows: 424 with a single device type, 424 + 52 =
    // 476 when the device has a control panel, and 500 with both ALSA and JACK to choose from. The
    // factories refer to the rig and managers above, which outlive every drawer.
    const struct { const char* what; std::function<std::unique_ptr<StandaloneAudioSettings>()> factory; int height; } cases[] = {
        { "ALSA and JACK", [&] { return createStandaloneAudioSettings (*app.getProcessor(), nullptr); }, 500 },
        { "one device type", [&] { return std::make_unique<StandaloneAudioSettings> (oneType.manager, nullptr); }, 424 },
        { "a control panel", [&] { return std::make_unique<StandaloneAudioSettings> (withControlPanel, nullptr); }, 424 + 52 },
    };
    for (const auto& c : cases)
    {
        // A new drawer for each case makes it ask that case's factory for a panel, so no height
        // carries over from the case before.
        DrawerOverEditor rigged (c.factory);
        rigged.drawer.openAudioSettings();
        ASSERT_EQ (rigged.drawer.getPage(), "audio") << c.what;
        auto* panel = findChild<StandaloneAudioSettings> (rigged.drawer);
        ASSERT_NE (panel, nullptr) << c.what;
        EXPECT_TRUE (panel->isVisible()) << c.what;
        EXPECT_EQ (panel->getY(), 4) << c.what;
        EXPECT_EQ (panel->getHeight(), c.height) << c.what;
        // The panel's parent is 16 pixels taller than the panel, which starts 4 pixels down: 516,
        // 440 and 492 for the three cases.
        EXPECT_EQ (panel->getParentComponent()->getHeight(), c.height + 16) << c.what;
    }
}
} // namespace
} // namespace qorm
