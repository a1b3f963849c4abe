/*
 * Shows the processor's editor in a desktop window with a self-drawn frame and a one-item menu
 * bar, and opens the audio device panel in a second window. The holder supplies the processor, the
 * device manager and the settings, and must outlive this window, whose destructor still uses them.
 * The constructor sets up the frame, then the editor, then the position, because each step needs
 * the sizes from the one before. Once the window is on the desktop, each move stores its position
 * for the next start.
 */
#include "standalone/StandaloneWindow.h"

#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/StandaloneAudioSettings.h"
#include "standalone/StandaloneHolder.h"

namespace qorm
{
namespace
{
// How much of the title bar must stay on the display for the window to be dragged back.
constexpr int grabbableTitleWidth = 160;
} // namespace

// The editor's size limits, widened by the frame around it.
class StandaloneWindow::FrameConstrainer : public juce::BorderedComponentBoundsConstrainer
{
public:
    explicit FrameConstrainer (StandaloneWindow& w) : window (w) {}

    // The window installs this constrainer before it has an editor, so a null editor must be
    // handled here. Looking the editor up on each call picks up its limits as soon as it is set.
    juce::ComponentBoundsConstrainer* getWrappedConstrainer() const override
    {
        return window.editor != nullptr ? window.editor->getConstrainer() : nullptr;
    }

    juce::BorderSize<int> getAdditionalBorder() const override { return window.getContentComponentBorder(); }

private:
    StandaloneWindow& window;
};

// Closing hides it, so the next opening shows the same panel. While it shows, the
// panel follows whether the device may change now.
class StandaloneWindow::AudioSettingsWindow : public juce::DialogWindow,
                                              private juce::Timer
{
public:
    using juce::DialogWindow::DialogWindow;

    void show()
    {
        // One refresh by hand before the window appears; otherwise the panel could show an
        // outdated state until the first tick 250 ms later.
        timerCallback();
        setVisible (true);
        toFront (true);
        startTimer (statusIntervalMs);
    }

    void closeButtonPressed() override
    {
        stopTimer();
        setVisible (false);
    }

private:
    static constexpr int statusIntervalMs = 250;

    void timerCallback() override
    {
        if (auto* panel = dynamic_cast<StandaloneAudioSettings*> (getContentComponent()))
            panel->updateStatus();
    }
};

StandaloneWindow::StandaloneWindow (juce::StandalonePluginHolder& h)
    : juce::DocumentWindow ("getQORM", workspaceTheme::palette::background,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            false),
      holder (h),
      constrainer (std::make_unique<FrameConstrainer> (*this))
{
    setLookAndFeel (&frameStyle);
    setUsingNativeTitleBar (false);
    setTitleBarHeight (titleBarHeight);
    setMenuBar (this, menuBarHeight);
    setConstrainer (constrainer.get());

    if (auto* processor = holder.processor.get())
        editor.reset (processor->createEditorIfNeeded());

    if (editor != nullptr)
    {
        // Not owned by the window, because the processor must be told before the editor is
        // deleted. Passing true fits the window to the editor, and the placement below relies on
        // that size.
        setContentNonOwned (editor.get(), true);
        setResizable (editor->isResizable(), false);
    }

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto saved = savedPosition();
    // The saved corner with the present size forms the rectangle that picks the display, so the
    // window returns to the screen it was left on. Without a saved corner the primary display is
    // used.
    const auto* display = saved.has_value() ? displays.getDisplayForRect ({ saved->x, saved->y, getWidth(), getHeight() })
                                            : displays.getPrimaryDisplay();
    if (display != nullptr)
        setTopLeftPosition (openingPosition (saved, { getWidth(), getHeight() }, display->userArea));

    // On the desktop only now, so no half-made window ever shows.
    addToDesktop();
}

StandaloneWindow::~StandaloneWindow()
{
    savePosition();
    audioSettings.reset();
    // The editor is taken out of the window first, then the processor hears of its end while the
    // object still exists, and only then is it deleted.
    clearContentComponent();
    if (editor != nullptr)
    {
        if (auto* processor = holder.processor.get())
            processor->editorBeingDeleted (editor.get());
        editor.reset();
    }
    // The base class destructor runs after this class's members are gone, so it must not be left
    // with pointers to the constrainer or the style.
    setMenuBar (nullptr);
    setConstrainer (nullptr);
    setLookAndFeel (nullptr);
}

juce::Point<int> StandaloneWindow::openingPosition (std::optional<juce::Point<int>> saved, juce::Point<int> size,
                                                    juce::Rectangle<int> area)
{
    // For an area of 1920 x 1040 at 0, 0 and a window of 1200 x 800, no saved point gives 360,
    // 120. A saved 2500, -50 becomes 1760, 0: x stops 160 px before the right edge, y at the top.
    // The std::max calls keep each upper limit from falling below its lower one when the area is
    // smaller than the part to be kept visible.
    const auto wanted = saved.value_or (area.getCentre() - size / 2);
    const auto grabWidth = std::min (size.x, grabbableTitleWidth);
    return { juce::jlimit (area.getX(), std::max (area.getX(), area.getRight() - grabWidth), wanted.x),
             juce::jlimit (area.getY(), std::max (area.getY(), area.getBottom() - titleBarHeight), wanted.y) };
}

std::optional<juce::Point<int>> StandaloneWindow::savedPosition() const
{
    auto* settings = holder.settings.get();
    // Both coordinates must be stored; one alone counts as no saved position, and the window opens
    // centred.
    if (settings == nullptr || ! settings->containsKey (windowXKey) || ! settings->containsKey (windowYKey))
        return std::nullopt;
    return juce::Point<int> { settings->getIntValue (windowXKey), settings->getIntValue (windowYKey) };
}

void StandaloneWindow::savePosition()
{
    if (auto* settings = holder.settings.get())
    {
        settings->setValue (windowXKey, getX());
        settings->setValue (windowYKey, getY());
    }
}

void StandaloneWindow::moved()
{
    juce::DocumentWindow::moved();
    // Placing the window in the constructor also ends up here. Nothing is stored until it is on
    // the desktop, so that first placement does not replace the saved position.
    if (isOnDesktop())
        savePosition();
}

void StandaloneWindow::closeButtonPressed()
{
    // The window neither hides nor deletes itself; the click only becomes a quit request to the
    // application.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void StandaloneWindow::updateNativeTitleBar (juce::Colour) {}

juce::StringArray StandaloneWindow::getMenuBarNames() { return { "Audio" }; }

juce::PopupMenu StandaloneWindow::getMenuForIndex (int, const juce::String&)
{
    juce::PopupMenu menu;
    // The item's id must not be 0, which JUCE reports when a menu is dismissed without a choice.
    menu.addItem (audioSettingsItem, juce::String::fromUTF8 ("Audio settings\xe2\x80\xa6"));
    return menu;
}

void StandaloneWindow::menuItemSelected (int itemId, int)
{
    if (itemId == audioSettingsItem)
        showAudioSettings();
}

juce::DocumentWindow* StandaloneWindow::getAudioSettingsWindow() const noexcept { return audioSettings.get(); }

void StandaloneWindow::showAudioSettings()
{
    if (audioSettings == nullptr)
    {
        audioSettings = std::make_unique<AudioSettingsWindow> ("Audio settings", workspaceTheme::palette::background, true, true);
        // The dialog borrows this window's style, so it has to be gone before frameStyle is; the
        // destructor resets it early.
        audioSettings->setLookAndFeel (&frameStyle);
        audioSettings->setUsingNativeTitleBar (false);
        audioSettings->setTitleBarHeight (titleBarHeight);
        std::function<bool()> canChange;
        // The lambda keeps a bare pointer, so the holder's processor must stay the same object for
        // as long as the panel lives. For a processor of another type the function stays empty.
        if (auto* processor = dynamic_cast<AudioPluginAudioProcessor*> (holder.processor.get()))
            canChange = [processor] { return standaloneDeviceChangeAllowed (*processor); };
        auto panel = std::make_unique<StandaloneAudioSettings> (holder.deviceManager, std::move (canChange));
        panel->setSize (500, 420 + StandaloneAudioSettings::statusHeight);
        // Ownership passes from the unique_ptr to the dialog. The panel is sized beforehand
        // because the dialog fits itself to it, and centring then uses the final size. This
        // happens on first use only, so a reopened dialog stays where it was left.
        audioSettings->setContentOwned (panel.release(), true);
        audioSettings->setResizable (false, false);
        audioSettings->centreAroundComponent (this, audioSettings->getWidth(), audioSettings->getHeight());
    }
    audioSettings->show();
}

//==============================================================================
namespace
{
// A title-bar button: its glyph in the muted text colour, brighter under the pointer;
// the close button turns red.
class FrameButton : public juce::Button
{
public:
    FrameButton (const juce::String& name, int typeIn) : juce::Button (name), type (typeIn) {}

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override
    {
        namespace palette = workspaceTheme::palette;
        const auto closes = type == juce::DocumentWindow::closeButton;
        if (highlighted || down)
        {
            g.setColour (closes ? palette::recordRed : palette::surface);
            g.fillAll();
        }
        g.setColour (highlighted || down ? palette::textPrimary : palette::textMuted);

        // The glyph takes 34 % of the shorter side, rounded to whole pixels: a side of 30 gives
        // 10.2 and so a box of 10.
        const auto side = std::round ((float) std::min (getWidth(), getHeight()) * 0.34f);
        const auto box = juce::Rectangle<float> (side, side).withCentre (getLocalBounds().toFloat().getCentre());
        constexpr float stroke = 1.4f;
        if (closes)
        {
            g.drawLine ({ box.getTopLeft(), box.getBottomRight() }, stroke);
            g.drawLine ({ box.getTopRight(), box.getBottomLeft() }, stroke);
        }
        else if (type == juce::DocumentWindow::minimiseButton)
        {
            g.drawLine (box.getX(), box.getCentreY(), box.getRight(), box.getCentreY(), stroke);
        }
        else
        {
            // Of the buttons createDocumentWindowButton makes, only maximise gets here; it shows
            // as an outlined square.
            g.drawRect (box, stroke);
        }
    }

private:
    int type;
};
} // namespace

StandaloneWindow::FrameStyle::FrameStyle()
{
    namespace palette = workspaceTheme::palette;
    setColour (juce::ResizableWindow::backgroundColourId, palette::background);
    setColour (juce::DocumentWindow::textColourId, palette::textPrimary);
}

void StandaloneWindow::FrameStyle::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool,
                                                          juce::MenuBarComponent&)
{
    g.setColour (workspaceTheme::palette::background);
    g.fillRect (0, 0, width, height);
    g.setColour (workspaceTheme::palette::outline);
    g.fillRect (0, height - 1, width, 1);
}

juce::Font StandaloneWindow::FrameStyle::getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&)
{
    return getPopupMenuFont();
}

void StandaloneWindow::FrameStyle::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g,
                                                               int width, int height, int titleSpaceX,
                                                               int titleSpaceWidth, const juce::Image*,
                                                               bool drawTitleTextOnLeft)
{
    namespace palette = workspaceTheme::palette;
    g.setColour (palette::background);
    g.fillRect (0, 0, width, height);

    g.setColour (window.isActiveWindow() ? palette::textPrimary : palette::textMuted);
    g.setFont (workspaceTheme::weightedUiFont (13.0f, 600));
    const auto justification = drawTitleTextOnLeft ? juce::Justification::centredLeft : juce::Justification::centred;
    // Text on the left stays in the space the buttons leave, 10 px in, with the width held at zero
    // or more. Centred text uses the whole bar, so it sits in the middle of the window and not of
    // the remaining space.
    const auto area = drawTitleTextOnLeft ? juce::Rectangle<int> (titleSpaceX + 10, 0, std::max (titleSpaceWidth - 10, 0), height)
                                          : juce::Rectangle<int> (0, 0, width, height);
    g.drawText (window.getName(), area, justification, true);
}

juce::Button* StandaloneWindow::FrameStyle::createDocumentWindowButton (int buttonType)
{
    // The window that asks takes ownership of the button. The type is handed on because
    // paintButton chooses the glyph and the hover colour by it.
    switch (buttonType)
    {
        case juce::DocumentWindow::closeButton: return new FrameButton ("close", buttonType);
        case juce::DocumentWindow::minimiseButton: return new FrameButton ("minimise", buttonType);
        case juce::DocumentWindow::maximiseButton: return new FrameButton ("maximise", buttonType);
        default: return nullptr;
    }
}
} // namespace qorm
