#pragma once

#include "editor/WorkspacePopupMenuStyle.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace juce
{
class StandalonePluginHolder;
}

namespace qorm
{
// getQORM's main window: the holder's processor's editor under our own title bar and
// menu bar, drawn in the frame style. Its position is kept in the holder's settings.
class StandaloneWindow : public juce::DocumentWindow,
                         private juce::MenuBarModel
{
public:
    // The workspace pop-up menus, plus the menu bar, the title bar and its buttons.
    class FrameStyle : public WorkspacePopupMenuStyle
    {
    public:
        FrameStyle();

        void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar,
                                    juce::MenuBarComponent&) override;
        juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
        void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int width, int height,
                                         int titleSpaceX, int titleSpaceWidth, const juce::Image* icon,
                                         bool drawTitleTextOnLeft) override;
        juce::Button* createDocumentWindowButton (int buttonType) override;
    };

    explicit StandaloneWindow (juce::StandalonePluginHolder& holder);
    ~StandaloneWindow() override;

    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    // The device chooser behind the menu bar's "Audio settings…", made on first use.
    void showAudioSettings();
    juce::DocumentWindow* getAudioSettingsWindow() const noexcept;
    juce::MenuBarModel& getMenuBarModel() noexcept { return *this; }

    // Windows colours its own frame to match the theme; here the frame style draws
    // the whole frame, so there is nothing to do.
    void updateNativeTitleBar (juce::Colour colour);

    void closeButtonPressed() override;
    void moved() override;

    // Where a window of this size opens in the display area: at the saved position,
    // moved just enough that its title bar can still be grabbed; without one, centred.
    static juce::Point<int> openingPosition (std::optional<juce::Point<int>> saved, juce::Point<int> size,
                                             juce::Rectangle<int> area);

    static constexpr int titleBarHeight = 30, menuBarHeight = 24;
    static constexpr int audioSettingsItem = 1;
    static constexpr const char* windowXKey = "windowX";
    static constexpr const char* windowYKey = "windowY";

private:
    class FrameConstrainer;
    class AudioSettingsWindow;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int index, const juce::String& name) override;
    void menuItemSelected (int itemId, int topLevelIndex) override;

    std::optional<juce::Point<int>> savedPosition() const;
    void savePosition();

    juce::StandalonePluginHolder& holder;
    FrameStyle frameStyle;
    std::unique_ptr<FrameConstrainer> constrainer;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<AudioSettingsWindow> audioSettings;

    JUCE_DECLARE_NON_COPYABLE (StandaloneWindow)
};
} // namespace qorm
