/*
 * Runs the standalone program through StandaloneRig and checks its window, its choice of audio
 * device and what it keeps from one run to the next. The rig starts and stops the app, and the
 * settings file carries the device choice and window position between runs. Window, processor and
 * device pointers belong to one run, so they are fetched again after each start. The placement
 * test needs no app and calls the window's position function with fixed rectangles.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "tests/standalone/StandaloneRig.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::StandaloneRig;

TEST (StandaloneAppWindow, HoldsTheEditorOfTheHoldersProcessorInItsOwnFrame)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();

    auto* window = app.getWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "getQORM");
    EXPECT_TRUE (window->isOnDesktop() && window->isVisible());

    auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*> (window->getContentComponent());
    ASSERT_NE (editor, nullptr);
    ASSERT_NE (app.getProcessor(), nullptr);
    // Editor, holder and app must all lead to one processor; a second instance made just for the
    // window would fail here.
    EXPECT_EQ (editor->getAudioProcessor(), app.getHolder()->processor.get());
    EXPECT_EQ (app.getProcessor()->getActiveEditor(), editor);
    EXPECT_TRUE (isPrimaryStandaloneProcessor (*app.getProcessor()));

    // The frame is ours: drawn by the frame style, with the device choice in its menu bar.
    auto* style = dynamic_cast<StandaloneWindow::FrameStyle*> (&window->getLookAndFeel());
    ASSERT_NE (style, nullptr);
    EXPECT_FALSE (window->isUsingNativeTitleBar());
    auto* menuBar = dynamic_cast<juce::MenuBarComponent*> (window->getMenuBarComponent());
    ASSERT_NE (menuBar, nullptr);
    EXPECT_EQ (style->getMenuBarFont (*menuBar, 0, "Audio"), style->getPopupMenuFont());
    auto& model = window->getMenuBarModel();
    const auto menu = model.getMenuForIndex (0, model.getMenuBarNames()[0]);
    juce::PopupMenu::MenuItemIterator items (menu);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().text, juce::String::fromUTF8 ("Audio settings\xe2\x80\xa6"));

    // The window follows the editor when it changes its size.
    const auto border = window->getContentComponentBorder();
    // The border covers the frame and the bars above the editor, so the window's size is the
    // editor's new size plus that border on both axes.
    editor->setUiScale (1);
    EXPECT_EQ (window->getWidth(), editor->getWidth() + border.getLeftAndRight());
    EXPECT_EQ (window->getHeight(), editor->getHeight() + border.getTopAndBottom());

    // Stopping ends the holder as well, so the window, editor and style pointers above must not be
    // used after this.
    rig.stop();
    EXPECT_EQ (juce::StandalonePluginHolder::getInstance(), nullptr);
}

TEST (StandaloneAppDevices, ChoosingTheAlsaThenTheJackDeviceRunsTheProcessorOnEach)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();
    auto& window = *app.getWindow();

    window.getMenuBarModel().menuItemSelected (StandaloneWindow::audioSettingsItem, 0);
    auto* dialog = window.getAudioSettingsWindow();
    ASSERT_NE (dialog, nullptr);
    EXPECT_TRUE (dialog->isVisible());
    auto& chooser = *dialog->getContentComponent();

    auto* types = test::comboLabelled (chooser, "Audio device type:");
    ASSERT_NE (types, nullptr);
    EXPECT_TRUE (test::itemsOf (*types).contains ("ALSA"));
    EXPECT_TRUE (test::itemsOf (*types).contains ("JACK"));

    struct Step { const char* type; const char* device; };
    // The app is already on JACK, so going to ALSA first makes both steps a real change of device.
    for (const auto step : { Step { "ALSA", test::alsaTestDeviceName }, Step { "JACK", "system" } })
    {
        SCOPED_TRACE (step.type);
        ASSERT_TRUE (test::choose (*types, step.type));
        for (const auto* side : { "Output:", "Input:" })
        {
            // The chooser rebuilds its device lists for the new type.
            juce::ComboBox* devices = nullptr;
            // The box is looked up again on every pass, because one found earlier may be gone
            // after a rebuild. The null test comes first so that itemsOf gets a real box.
            test::pumpMessagesUntil ([&] { return (devices = test::comboLabelled (chooser, side)) != nullptr
                                                  && test::itemsOf (*devices).contains (step.device); });
            ASSERT_NE (devices, nullptr) << side;
            ASSERT_TRUE (test::choose (*devices, step.device)) << side << " " << test::itemsOf (*devices).joinIntoString (", ");
        }

        auto* device = rig.currentDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getTypeName(), step.type);
        EXPECT_EQ (device->getName(), step.device);
        EXPECT_TRUE (device->isOpen() && device->isPlaying());
        EXPECT_GT (device->getActiveInputChannels().countNumberOfSetBits(), 0);
        EXPECT_TRUE (test::processesBlocksAtRateOf (*app.getProcessor(), *device));
        // The choice reaches the settings file while the program runs.
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { return StandaloneRig::savedDeviceType() == step.type; }, 3000));
    }

    // JACK's client shows its ports while it runs.
    const auto ports = rig.jack.ports();
    EXPECT_TRUE (ports.contains ("QORM:out_1") && ports.contains ("QORM:in_1")) << ports.joinIntoString (", ");
}

TEST (StandaloneAppDevices, DeviceAndWindowPositionAreKeptAcrossRuns)
{
    StandaloneRig rig;
    ASSERT_TRUE (rig.jack.isRunning());
    // The first run starts on ALSA, so JACK in the second run can only come from what the first
    // one saved.
    StandaloneRig::saveDeviceChoice ("ALSA", test::alsaTestDeviceName);

    {
        auto& app = rig.start();
        ASSERT_NE (rig.currentDevice(), nullptr);
        EXPECT_EQ (rig.currentDevice()->getName(), test::alsaTestDeviceName);
        auto& manager = app.getHolder()->deviceManager;
        manager.setCurrentAudioDeviceType ("JACK", true);
        // The setup is read after the type change, so only the device names need filling in.
        // Passing true marks the device as the user's choice, which is what JUCE writes to its
        // saved state; an empty string means it opened.
        auto setup = manager.getAudioDeviceSetup();
        setup.outputDeviceName = setup.inputDeviceName = "system";
        ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());
        app.getWindow()->setTopLeftPosition (120, 60);
        rig.stop();
    }

    auto& app = rig.start();
    auto* device = rig.currentDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_EQ (device->getName(), "system");
    EXPECT_TRUE (test::processesBlocksAtRateOf (*app.getProcessor(), *device));
    EXPECT_EQ (app.getWindow()->getPosition(), juce::Point<int> (120, 60));
}

TEST (StandaloneAppDevices, ASavedDeviceThatIsGoneFallsBackToOneThatOpensAndStaysChosen)
{
    StandaloneRig rig;
    StandaloneRig::saveDeviceChoice ("JACK", "system");
    // The server goes down before the app starts, so the saved JACK device cannot be opened.
    rig.jack.stop();

    auto& app = rig.start();
    auto* device = rig.currentDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "ALSA");
    EXPECT_TRUE (device->isOpen());
    EXPECT_TRUE (test::processesBlocksAtRateOf (*app.getProcessor(), *device));

    // The user's choice is tried again next time.
    rig.stop();
    // The fallback to ALSA must not be stored as a choice, so the file still names JACK.
    EXPECT_EQ (StandaloneRig::savedDeviceType(), "JACK");
}

TEST (StandaloneAppWindow, OpensWhereItWasLeftWithItsTitleBarWithinReach)
{
    const juce::Rectangle<int> area (0, 0, 1280, 800);
    const juce::Point<int> size (975, 905);
    struct Case { const char* what; std::optional<juce::Point<int>> saved; juce::Point<int> expected; };
    // The window is 975 by 905 on a 1280 by 800 display. Centring gives x = (1280 - 975) / 2 =
    // 152.5, expected as 153, and y = (800 - 905) / 2, which is negative and becomes 0. A saved
    // position is held between 0 and 1120 across, so 160 pixels stay in view, and between 0 and
    // the display's height less the title bar.
    const Case cases[] = {
        { "where it was left", juce::Point<int> (120, 60), { 120, 60 } },
        { "never placed: centred, its top kept on the display", std::nullopt, { 153, 0 } },
        { "left of the display", juce::Point<int> (-400, 100), { 0, 100 } },
        { "on a display that is gone", juce::Point<int> (3000, 2000), { 1280 - 160, 800 - StandaloneWindow::titleBarHeight } },
        { "above the display", juce::Point<int> (100, -50), { 100, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (StandaloneWindow::openingPosition (c.saved, size, area), c.expected) << c.what;

    // A small window fits entirely.
    EXPECT_EQ (StandaloneWindow::openingPosition (std::nullopt, { 400, 300 }, area), juce::Point<int> (440, 250));
}
} // namespace
} // namespace qorm
