#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm
{
// The clip view's round buttons, drawn in the workspace theme. The view sets their
// captions, tooltips and states and handles their clicks.

// Switches playback between the transformed and the unprocessed audio; its toggle
// state is on while the unprocessed audio is heard.
class NativeClipComparisonButton : public juce::Button
{
public:
    explicit NativeClipComparisonButton (const juce::String& name = {});

    // Sets the toggle without notification, with the caption and tooltip to match.
    void setShowsOriginal (bool showsOriginal);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

class NativeClipPlayButton : public juce::Button
{
public:
    explicit NativeClipPlayButton (const juce::String& name = {});

    // Play or pause glyph, caption and tooltip; an unchanged value with its tooltip
    // already set does nothing.
    void setPlaying (bool playing);
    bool isPlaying() const noexcept { return playing; }   // test seam

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    bool playing = false;
};

// Shows the export glyph, or while an export runs a progress ring around a stop mark.
class NativeClipExportButton : public juce::Button
{
public:
    explicit NativeClipExportButton (const juce::String& name = {});

    // progress in percent; repaints only when something shown changes.
    void setExportState (bool exporting, int progressPercent);
    bool isExporting() const noexcept { return exporting; }   // test seam
    int getProgress() const noexcept { return progress; }   // test seam

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    bool exporting = false;
    int progress = 0;
};
} // namespace qorm
