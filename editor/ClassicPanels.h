#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm
{
class AudioPluginAudioProcessor;
class AudioPluginAudioProcessorEditor;

// Placeholders of the editor's classic panels until the process panel and record
// controls issues build them: what the editor shell constructs, hides and lays out,
// and the record-control group it shows in the timeline strip.

class ClassicTopPanel : public juce::Component
{
public:
    ClassicTopPanel (juce::Colour colour, AudioPluginAudioProcessorEditor& editor, AudioPluginAudioProcessor& processor);
    juce::ToggleButton& getMuteToggle() noexcept { return muteToggle; }
    void resized() override;

private:
    juce::Colour colour;
    juce::ToggleButton muteToggle { "Original" };
};

class ClassicRecordControls : public juce::Component
{
public:
    ClassicRecordControls();
    // The record button's workspace look (drawn with the workspace theme).
    void useWorkspaceLook();
    bool usesWorkspaceLook() const noexcept { return workspaceLook; }
    juce::TextButton& getRecordButton() noexcept { return recordButton; }
    void resized() override;

private:
    juce::TextButton recordButton { "Record" };
    bool workspaceLook = false;
};

class ClassicBottomPanel : public juce::Component
{
public:
    explicit ClassicBottomPanel (AudioPluginAudioProcessorEditor& editor);
    ClassicRecordControls& getRecordControls() noexcept { return recordControls; }
    // The editor's process panel and slider group, owned by the editor, shown beside
    // the record controls.
    void adoptGroups (juce::Component& middleGroup, juce::Component& sliderGroup);
    void resized() override;

private:
    ClassicRecordControls recordControls;
    juce::Component* middle = nullptr;
    juce::Component* sliders = nullptr;
};

class ClassicMainPanel : public juce::Component
{
public:
    explicit ClassicMainPanel (AudioPluginAudioProcessorEditor& editor);
    void resized() override;

private:
    juce::TextEditor text;
};
} // namespace qorm
