#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm
{
// The small toggle of the record controls: its label followed by a 26 x 14 track with
// a sliding knob. The owner decides what the toggle means ("Overdub", "Monitor") and
// sets its title and tooltip to match; a click leaves the keyboard focus where it was.
class NativeRecordModeSwitch : public juce::ToggleButton
{
public:
    explicit NativeRecordModeSwitch (const juce::String& text);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    static constexpr int trackWidth = 26, trackHeight = 14;
};

// True for exactly the microphone-permission notices (case and spacing included), so
// the workspace state can drop a stored one.
bool isMicrophonePermissionNotice (const juce::String& text);
} // namespace qorm
