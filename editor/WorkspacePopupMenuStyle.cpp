/*
 * Gives pop-up menus a rounded, outlined panel and pill-shaped highlights on top of the base
 * theme. The constructor puts the menu colours into the look-and-feel's colour table, and the item
 * drawing reads its highlight colours back from there. The panel itself is painted straight from
 * the palette, in a window made non-opaque because the rounded corners leave parts of it
 * unpainted.
 */
#include "editor/WorkspacePopupMenuStyle.h"

namespace qorm
{
WorkspacePopupMenuStyle::WorkspacePopupMenuStyle()
{
    setColour (juce::PopupMenu::backgroundColourId, workspaceTheme::palette::surface.withAlpha ((juce::uint8) 0xfc));
    setColour (juce::PopupMenu::textColourId, workspaceTheme::palette::textPrimary);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff463851));
    setColour (juce::PopupMenu::highlightedTextColourId, workspaceTheme::palette::textPrimary);
}

void WorkspacePopupMenuStyle::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Half a pixel of inset keeps the 1 px outline whole: at width 200 its centre line runs from
    // 0.5 to 199.5, so the stroke covers 0 to 200.
    const juce::Rectangle<float> area (0.5f, 0.5f, std::max ((float) width - 1.0f, 0.0f), std::max ((float) height - 1.0f, 0.0f));
    g.setColour (workspaceTheme::palette::surface);
    g.fillRoundedRectangle (area, panelRadius);
    g.setColour (workspaceTheme::palette::outline);
    g.drawRoundedRectangle (area, panelRadius, 1.0f);
}

juce::Rectangle<float> WorkspacePopupMenuStyle::highlightPill (const juce::Rectangle<int>& area)
{
    // A 100 x 20 item at (0, 0) gets a 94 x 18 pill at (3, 1). Items too small for the margins get
    // an empty pill, not a negative size.
    return { (float) area.getX() + 3.0f, (float) area.getY() + 1.0f,
             (float) std::max (area.getWidth() - 6, 0), (float) std::max (area.getHeight() - 2, 0) };
}

void WorkspacePopupMenuStyle::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                 bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                                 bool hasSubMenu, const juce::String& text,
                                                 const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                                 const juce::Colour* textColour)
{
    // The base draws the item as if not highlighted, so its full-width bar never shows.
    if (isHighlighted && isActive && ! isSeparator)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (highlightPill (area), pillRadius);
        const auto highlightedText = findColour (juce::PopupMenu::highlightedTextColourId);
        // The highlight text colour takes the place of the caller's textColour, so an item with a
        // colour of its own loses it while highlighted.
        workspaceTheme::LookAndFeel::drawPopupMenuItem (g, area, isSeparator, isActive, false, isTicked, hasSubMenu,
                                                        text, shortcutKeyText, icon, &highlightedText);
        return;
    }

    workspaceTheme::LookAndFeel::drawPopupMenuItem (g, area, isSeparator, isActive, false, isTicked, hasSubMenu,
                                                    text, shortcutKeyText, icon, textColour);
}

juce::Font WorkspacePopupMenuStyle::getPopupMenuFont()
{
    return workspaceTheme::weightedUiFont (13.0f, 400);
}

void WorkspacePopupMenuStyle::preparePopupMenuWindow (juce::Component& window)
{
    window.setOpaque (false);
}

int WorkspacePopupMenuStyle::getPopupMenuBorderSize() { return borderSize; }
} // namespace qorm
