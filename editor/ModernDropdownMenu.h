#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm
{
// The top panel's menu look: a rounded dark card with a soft shadow, rounded
// highlights, tick marks in a fixed column, shortcut texts and sub-menu arrows. Its
// colours are the popup-menu colours its owner sets. The editor knows it as
// AudioPluginAudioProcessorEditor::ModernDropdownMenu.
class ModernDropdownMenu : public juce::LookAndFeel_V4
{
public:
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    static constexpr int itemHeight = 28, separatorHeight = 5, tickColumnWidth = 23;
};
} // namespace qorm
