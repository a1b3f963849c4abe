#pragma once

#include "editor/EditorHandle.h"
#include "editor/ModernDropdownMenu.h"
#include "editor/NativeRecordButton.h"
#include "editor/NativeRecordModeSwitch.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm
{
class AudioPluginAudioProcessor;
class AudioPluginAudioProcessorEditor;

// The editor's classic panels: the header bar, the status box and the control strip
// with the record controls. The editor shows them only in the classic layout; in the
// workspace layout it keeps just the record controls, re-parented to itself.

namespace classicArtwork
{
// Our own artwork, drawn once: the 1712 x 250 word-mark and the 400 x 400 mute icons.
juce::Image wordMark();
juce::Image muteIcon (bool orange);
} // namespace classicArtwork

namespace recordControlsLayout
{
struct Placement
{
    juce::Rectangle<int> monitor, overdub, button;
};
// The workspace layout, within a width x height area: each shown switch takes at most
// 34 px from the bottom, with a 6 px gap above the overdub switch; the button the rest.
Placement workspace (int width, int height, bool monitorShown, bool overdubShown);
// The classic layout's record button within the group's area.
juce::Rectangle<int> classic (juce::Rectangle<int> area);
} // namespace recordControlsLayout

class ClassicTopPanel : public juce::Component
{
public:
    ClassicTopPanel (AudioPluginAudioProcessorEditor& editor, AudioPluginAudioProcessor& processor);
    ~ClassicTopPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void showDropdownMenu();

    // The menu as showDropdownMenu opens it, and what a result does to the editor.
    juce::PopupMenu buildDropdownMenu();
    static void applyMenuResult (const EditorHandle& handle, int result);

    juce::ImageButton& getMuteToggle() noexcept { return muteToggle; }
    juce::ImageComponent& getWordMark() noexcept { return wordMark; }
    juce::Label& getVersionLabel() noexcept { return versionLabel; }
    juce::DrawableButton& getMenuButton() noexcept { return menuButton; }

    static constexpr int logOutItemId = 100;

private:
    AudioPluginAudioProcessorEditor& editor;
    AudioPluginAudioProcessor& processor;
    juce::ImageButton muteToggle { "Mute" };
    juce::ImageComponent wordMark;
    juce::Label versionLabel;
    juce::DrawableButton menuButton { "dropdown", juce::DrawableButton::ImageFitted };
    ModernDropdownMenu menuLook;
    juce::DrawablePath hamburger;
};

class ClassicMainPanel : public juce::Component
{
public:
    explicit ClassicMainPanel (AudioPluginAudioProcessorEditor& editor);
    void resized() override;
    juce::TextEditor& getTextBox() noexcept { return text; }

private:
    juce::TextEditor text;
};

class RecordButtonAnimated : public NativeRecordButton
{
public:
    using NativeRecordButton::NativeRecordButton;
};

class ClassicRecordControls : public juce::Component
{
public:
    explicit ClassicRecordControls (AudioPluginAudioProcessorEditor& editor);

    void updateRecordingControls();
    void resized() override;

    // The record button's primary action and its record-mode menu.
    void recordClicked();
    void overdubClicked();
    juce::PopupMenu buildRecordModeMenu() const;
    static void applyRecordModeResult (const EditorHandle& handle, int result);

    void useWorkspaceLook() { recordButton.useWorkspaceLook(); }
    bool usesWorkspaceLook() const noexcept { return recordButton.usesWorkspaceLook(); }
    RecordButtonAnimated& getRecordButton() noexcept { return recordButton; }
    NativeRecordModeSwitch& getOverdubSwitch() noexcept { return overdubSwitch; }
    NativeRecordModeSwitch& getMonitorSwitch() noexcept { return monitorSwitch; }

    static bool isInteractiveRecordingInstance (const AudioPluginAudioProcessor& processor);
    static bool isCaptureBusy (const AudioPluginAudioProcessor& processor);

    static constexpr const char* bluetoothText =
        "Live tuning is off over Bluetooth. Use wired headphones or an audio interface to hear yourself.";
    static constexpr const char* monitorTooltip = "Listen to your microphone through headphones.";

private:
    void showRecordModeMenu();
    static void setOverdub (AudioPluginAudioProcessor& processor, bool overdub);

    AudioPluginAudioProcessorEditor& editor;
    NativeRecordModeSwitch overdubSwitch { "Overdub" }, monitorSwitch { "Monitor" };
    RecordButtonAnimated recordButton;
};

class ClassicBottomPanel : public juce::Component
{
public:
    explicit ClassicBottomPanel (AudioPluginAudioProcessorEditor& editor);
    ClassicRecordControls& getRecordControls() noexcept { return recordControls; }
    // The editor's process panel and slider group, owned by the editor, shown beside
    // the record controls.
    void adoptGroups (juce::Component& middleGroup, juce::Component& sliderGroup);
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ClassicRecordControls recordControls;
    juce::Component* middle = nullptr;
    juce::Component* sliders = nullptr;
};
} // namespace qorm
