#pragma once

#include "editor/WorkspaceTheme.h"

namespace qorm
{
// The workspace theme with the workspace look of pop-up menus: a dark rounded panel
// with a thin outline, rounded highlight pills and the theme's font. The side
// drawer's style and the standalone window's frame style derive from it.
class WorkspacePopupMenuStyle : public workspaceTheme::LookAndFeel
{
public:
    WorkspacePopupMenuStyle();

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void preparePopupMenuWindow (juce::Component& window) override;
    int getPopupMenuBorderSize() override;

    // Where the highlight pill of an item is drawn.
    static juce::Rectangle<float> highlightPill (const juce::Rectangle<int>& area);

    static constexpr int borderSize = 7;
    static constexpr float panelRadius = 12.0f, pillRadius = 7.0f;
};
} // namespace qorm
