#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace qorm
{
// The editor's look-and-feel, which every tooltip of its children takes: JUCE's dark
// scheme with a rounded dark tooltip in a small spaced font, placed beside the pointer
// and kept on the pointer's screen.
class CustomPluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomPluginLookAndFeel();

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    static juce::Font makeTooltipFont();

    // What the placement needs of the text: the size of JUCE's standard tooltip layout
    // (bold, 13 high, balanced lines), and the text's width and the height in
    // makeTooltipFont.
    struct TooltipText
    {
        float layoutWidth = 0.0f, layoutHeight = 0.0f;
        float fontWidth = 0.0f, fontHeight = 0.0f;
    };
    struct DisplayArea
    {
        juce::Rectangle<int> totalArea;
        bool isMain = false;
    };
    // The box is placed for the standard layout's size, then takes the tooltip font's
    // size at that place and is kept on the pointer's display. With no main display
    // known, the parent area stands for the screen.
    static juce::Rectangle<int> placeTooltip (const TooltipText& text, juce::Point<int> screenPos,
                                              juce::Rectangle<int> parentArea, const std::vector<DisplayArea>& displays);

    static constexpr juce::uint32 tooltipBackground = 0xff2c2c33, tooltipText = 0xe6ffffff, tooltipOutline = 0xff4a4a52;
    static constexpr float tooltipCornerSize = 8.0f;
};
} // namespace qorm
