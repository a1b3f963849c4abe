#pragma once

#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/EditorHandle.h"
#include "editor/MiddleGroup.h"
#include "editor/ModernDropdownMenu.h"
#include "editor/NativeRecordButton.h"
#include "editor/NativeRecordModeSwitch.h"
#include "editor/SliderGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm
{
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

namespace recordClick
{
// What a click on the record button does, by the instance and its take state.
enum class Action
{
    nothing,
    stopThroughPage,     // the page's "stop" command ends the running capture
    standaloneRequest,   // getQORM's own record request
    arm,                 // arm for the host's next playback
    disarm,              // a second click before the host played
    finishTake,          // end the running capture and keep its take
};

struct Inputs
{
    bool signedIn = false, tokenMatches = false, boundToAra = false, clipActivity = false;
    bool hasPage = false, standalone = false;
    bool capturing = false, captureArmed = false, captureStartRequested = false;
};

Action decide (const Inputs& in);
} // namespace recordClick

class AudioPluginAudioProcessorEditor::TopPanel : public juce::Component
{
public:
    TopPanel (AudioPluginAudioProcessorEditor& editor, AudioPluginAudioProcessor& processor);
    ~TopPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void showDropdownMenu();

    // The menu as showDropdownMenu opens it, and what a result does to the editor.
    juce::PopupMenu buildDropdownMenu();
    static void applyMenuResult (const EditorHandle& handle, int result);

    juce::ImageButton& getMuteToggle() noexcept { return muteToggle; }
    juce::ImageComponent& getWordMark() noexcept { return wordMark; }   // test seam
    juce::Label& getVersionLabel() noexcept { return versionLabel; }   // test seam
    juce::DrawableButton& getMenuButton() noexcept { return menuButton; }   // test seam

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

    JUCE_DECLARE_NON_COPYABLE (TopPanel)
};

class AudioPluginAudioProcessorEditor::MainPanel : public juce::Component
{
public:
    explicit MainPanel (AudioPluginAudioProcessorEditor& editor);
    void resized() override;
    juce::TextEditor& getTextBox() noexcept { return text; }   // test seam

private:
    juce::TextEditor text;

    JUCE_DECLARE_NON_COPYABLE (MainPanel)
};

class AudioPluginAudioProcessorEditor::RecordButtonAnimated : public NativeRecordButton
{
public:
    using NativeRecordButton::NativeRecordButton;
};

class AudioPluginAudioProcessorEditor::ButtonGroup : public juce::Component
{
public:
    explicit ButtonGroup (AudioPluginAudioProcessorEditor& editor);

    void updateRecordingControls();
    void resized() override;

    // The record button's primary action and its record-mode menu.
    void recordClicked();
    void overdubClicked();
    juce::PopupMenu buildRecordModeMenu() const;
    static void applyRecordModeResult (const EditorHandle& handle, int result);
    // The plug-in's click while a capture runs: ends it and keeps the take as the
    // user recording; nothing without a recording start position.
    void finishTake();

    RecordButtonAnimated& getRecordButton() noexcept { return recordButton; }
    NativeRecordModeSwitch& getOverdubSwitch() noexcept { return overdubSwitch; }   // test seam
    NativeRecordModeSwitch& getMonitorSwitch() noexcept { return monitorSwitch; }   // test seam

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

    JUCE_DECLARE_NON_COPYABLE (ButtonGroup)
};

class AudioPluginAudioProcessorEditor::BottomPanel : public juce::Component
{
public:
    explicit BottomPanel (AudioPluginAudioProcessorEditor& editor);

    ButtonGroup& getButtonGroup() noexcept { return buttonGroup; }
    MiddleGroup& getMiddleGroup() noexcept { return middleGroup; }
    SliderGroup& getSliderGroup() noexcept { return sliderGroup; }   // test seam

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    SliderGroup sliderGroup;
    MiddleGroup middleGroup;
    ButtonGroup buttonGroup;

    JUCE_DECLARE_NON_COPYABLE (BottomPanel)
};
} // namespace qorm
