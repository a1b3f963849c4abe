/*
 * Replaces the stock popup-menu sizes and drawing with a rounded card and fixed-height rows. JUCE
 * asks for each item's size while laying the menu out, then calls the background and item methods
 * to paint it. An item is drawn in layers: the highlight, the tick in its column, the text, the
 * shortcut and the sub-menu arrow. The row heights and the tick column width come from the class
 * constants, so sizing and painting have to stay in step.
 */
#include "editor/ModernDropdownMenu.h"

#include <cmath>

namespace qorm
{
namespace
{
// Shared by the card's outline and the separators.
const juce::Colour lineColour { 0xff40444b };

void drawCheckMark (juce::Graphics& g, juce::Rectangle<float> column)
{
    const auto cx = column.getX(), cy = column.getY(), cw = column.getWidth(), ch = column.getHeight();
    // For a column of 23 by 28 at the origin, f is 15, gx 4, m 11.2 and oy 8.4. The tick then runs
    // from (6, 14) down to (8.5, 18.6) and up to (17, 9.4).
    const auto f = cw - 8.0f;
    const auto gx = (std::max (cw - 4.0f, 0.0f) - f) * 0.5f + cx + 2.0f;
    const auto m = ch * 0.4f;
    const auto oy = (std::max (ch - 4.0f, 0.0f) - m) * 0.5f + cy + 2.0f;

    juce::Path tick;
    tick.startNewSubPath (gx + 2.0f, oy + m * 0.5f);
    tick.lineTo (gx + f * 0.3f, oy + m - 1.0f);
    tick.lineTo (gx + f - 2.0f, oy + 1.0f);
    g.strokePath (tick, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawSubMenuArrow (juce::Graphics& g, juce::Rectangle<float> area)
{
    // Centres a 6 by 6 triangle in the area, with its tip at the middle of the right side.
    const auto px = (area.getWidth() - 6.0f) * 0.5f + area.getX();
    const auto py = (area.getHeight() - 6.0f) * 0.5f + area.getY();
    juce::Path arrow;
    arrow.addTriangle (px, py, px + 6.0f, py + 3.0f, px, py + 6.0f);
    g.fillPath (arrow);
}
} // namespace

void ModernDropdownMenu::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                    int& idealWidth, int& idealHeight)
{
    // The base class measures the width; for a separator that width stays as it is and just the
    // height is replaced.
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
    if (isSeparator)
    {
        idealHeight = separatorHeight;
        return;
    }
    idealWidth += 1;
    // Fixed, so neither the font nor the standard height passed in affects the row.
    idealHeight = itemHeight;
}

void ModernDropdownMenu::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    juce::Path card;
    // The 2 pixel inset leaves room for the shadow: in a 200 by 100 menu the card ends at (198,
    // 98) and the shifted shadow at (199.5, 100).
    card.addRoundedRectangle (2.0f, 2.0f, (float) std::max (width - 4, 0), (float) std::max (height - 4, 0), 8.0f);

    g.setColour (juce::Colour (0x33000000));
    // Must come before the card's fill, which is painted over it.
    g.fillPath (card, juce::AffineTransform::translation (1.5f, 2.0f));

    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    g.fillPath (card);
    g.setColour (lineColour);
    g.strokePath (card, juce::PathStrokeType (1.0f));
}

void ModernDropdownMenu::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                            bool isSeparator, bool, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                            const juce::String& text, const juce::String& shortcutKeyText,
                                            const juce::Drawable*, const juce::Colour* textColour)
{
    const auto x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();

    if (isSeparator)
    {
        g.setColour (lineColour);
        // Starts 5 pixels in and stops 8 before the right edge: an item 200 wide gets a line from
        // 5 to 192. The nested clamps turn a too narrow item into an empty line.
        g.fillRect (x + 5.0f, y + h * 0.5f, std::max (std::max (w - 5.0f, 0.0f) - 8.0f, 0.0f), 1.4f);
        return;
    }

    if (isHighlighted)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (x + 4.0f, y + 4.0f, std::max (w - 8.0f, 0.0f), std::max (h - 8.0f, 0.0f), 4.0f);
    }

    // A colour given for the item wins over both theme colours, even while the item is
    // highlighted.
    const auto colour = textColour != nullptr ? *textColour
                      : findColour (isHighlighted ? juce::PopupMenu::highlightedTextColourId : juce::PopupMenu::textColourId);
    g.setColour (colour);

    // Every item keeps the tick column, ticked or not, so the texts line up.
    auto inner = juce::Rectangle<float> (x + 5.0f, y, std::max (std::max (w - 5.0f, 0.0f) - 8.0f, 0.0f), h);
    // removeFromLeft also shrinks inner, so from here on inner is the text area: 28 to 192 for an
    // item 200 wide.
    const auto tickColumn = inner.removeFromLeft (std::min (inner.getWidth(), (float) tickColumnWidth));
    if (isTicked)
        drawCheckMark (g, tickColumn);

    const auto font = getPopupMenuFont().withHeight (12.0f);
    // The shortcut is drawn in the smaller font it is measured with, so it fits its room.
    const auto shortcutFont = font.withHeight (10.2f).withExtraKerningFactor (0.05f);
    const auto shortcutWidth = shortcutKeyText.isEmpty() ? 0.0f
        : std::ceil (juce::GlyphArrangement::getStringWidth (shortcutFont, shortcutKeyText));

    // Space for the arrow and the shortcut is taken off the text: 164 pixels become 154 with a
    // sub-menu, and 114 with a 30 pixel shortcut as well. Each subtraction is capped, so the width
    // cannot drop below zero.
    auto textWidth = inner.getWidth();
    if (hasSubMenu)
        textWidth -= std::min (textWidth, 10.0f);
    if (shortcutKeyText.isNotEmpty())
        textWidth -= std::min (textWidth, shortcutWidth + 10.0f);

    g.setFont (font);
    g.drawText (text, inner.withWidth (textWidth), juce::Justification::centredLeft, true);

    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (colour.withAlpha ((juce::uint8) 0xb2));
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, inner.withLeft (inner.getRight() - std::min (inner.getWidth(), shortcutWidth)),
                    juce::Justification::centredRight, true);
        // Restores the full colour after the fainter shortcut, because the arrow below is filled
        // with the current colour.
        g.setColour (colour);
    }

    if (hasSubMenu)
        drawSubMenuArrow (g, inner.withLeft (inner.getRight() - std::min (inner.getWidth(), 20.0f)));
}
} // namespace qorm
