/*
 * Draws the drawer's labels, buttons, toggles, combo boxes and tooltips in the workspace palette.
 * JUCE calls these methods while painting, and they keep no drawing state between calls. Some
 * controls are picked out by component ID or by their exact button text, so those strings are part
 * of the contract with the code that creates the controls. Tooltips are first measured and later
 * drawn, and both steps share one layout helper and the same padding.
 */
#include "editor/WorkspaceDrawerOverlay.h"

namespace qorm
{
namespace
{
namespace palette = workspaceTheme::palette;

juce::Font drawerFont (float height, int weight)
{
    return workspaceTheme::weightedUiFont (height, weight);
}

juce::Font tooltipFont()
{
    return drawerFont (13.0f, 400);
}

constexpr float cornerSize = 12.0f;
} // namespace

WorkspaceDrawerOverlay::Style::Style()
{
    // These are defaults of the look-and-feel: a component that sets one of these colours itself
    // keeps its own.
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff292932));
    setColour (juce::TextEditor::textColourId, palette::textPrimary);
    setColour (juce::TextEditor::outlineColourId, palette::outline);
    setColour (juce::TextEditor::focusedOutlineColourId, palette::accent);
    setColour (juce::TooltipWindow::backgroundColourId, palette::surface);
    setColour (juce::TooltipWindow::textColourId, palette::textPrimary);
    setColour (juce::TooltipWindow::outlineColourId, palette::outline);
}

void WorkspaceDrawerOverlay::Style::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Labels without this ID go to the base style. The account name is drawn here on a single
    // line, cut with an ellipsis when it does not fit.
    if (label.getComponentID() != "account-name")
    {
        WorkspacePopupMenuStyle::drawLabel (g, label);
        return;
    }
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    g.setFont (label.getFont());
    g.drawText (label.getText(), label.getLocalBounds(), juce::Justification::centredLeft, true);
}

void WorkspaceDrawerOverlay::Style::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                          bool highlighted, bool down)
{
    const auto focused = workspaceTheme::showsKeyboardFocus (button);
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    // The "drawer-auth" button reads as a text link, so it gets no fill, but it still gets the
    // focus ring below.
    if (button.getComponentID() != "drawer-auth" && (highlighted || down || focused))
    {
        g.setColour (palette::surface.brighter (down ? 0.14f : 0.08f));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, cornerSize);
    }
    if (focused)
    {
        g.setColour (palette::accent);
        // A 1 px stroke is centred on its path, so the half-pixel inset keeps the whole ring
        // inside the button. The clamp stops a button narrower than 1 px from giving a negative
        // size.
        g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), cornerSize, 1.0f);
    }
}

void WorkspaceDrawerOverlay::Style::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto text = button.getButtonText();
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    const auto cx = w / 2.0f, cy = h / 2.0f;
    const auto alpha = button.isEnabled() ? 1.0f : 0.5f;

    if (button.getComponentID() == "drawer-auth")
    {
        const auto font = drawerFont (12.0f, 400);
        // The arrow is placed from the measured text, not from the button's edge. Text 61.3 px
        // wide is rounded up to 62, and the arrow then runs from 73 to 81, so the button must be
        // wide enough for both.
        const auto tw = std::ceil (juce::GlyphArrangement::getStringWidth (font, text));
        g.setColour (palette::accent.withMultipliedAlpha (alpha));
        g.setFont (font);
        g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, tw, h), juce::Justification::centredLeft, true);

        juce::Path arrow;
        arrow.startNewSubPath (tw + 11.0f, cy);
        arrow.lineTo (tw + 19.0f, cy);
        arrow.startNewSubPath (tw + 15.0f, cy - 4.0f);
        arrow.lineTo (tw + 19.0f, cy);
        arrow.lineTo (tw + 15.0f, cy + 4.0f);
        g.strokePath (arrow, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        return;
    }

    // The button text selects the glyph here and is not drawn. Rewording either string at the
    // place where the button is made would turn its icon into plain text.
    if (text == "Close menu" || text == "Back to menu")
    {
        juce::Path glyph;
        if (text == "Close menu")
        {
            glyph.startNewSubPath (cx - 5.0f, cy - 5.0f);
            glyph.lineTo (cx + 5.0f, cy + 5.0f);
            glyph.startNewSubPath (cx - 5.0f, cy + 5.0f);
            glyph.lineTo (cx + 5.0f, cy - 5.0f);
        }
        else
        {
            glyph.startNewSubPath (cx, cy - 5.0f);
            glyph.lineTo (cx - 5.0f, cy);
            glyph.lineTo (cx, cy + 5.0f);
            glyph.startNewSubPath (cx - 5.0f, cy);
            glyph.lineTo (cx + 6.0f, cy);
        }
        g.setColour (palette::textPrimary);
        g.strokePath (glyph, juce::PathStrokeType (1.5f));
        return;
    }

    g.setColour (palette::textPrimary.withMultipliedAlpha (alpha));
    g.setFont (drawerFont (13.0f, 400));
    g.drawText (text, button.getLocalBounds(), juce::Justification::centred, true);
}

void WorkspaceDrawerOverlay::Style::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    const auto on = button.getToggleState();
    g.setColour (on ? palette::accent : palette::outline);
    // The 3 px inset leaves room for the focus ring, which runs around the box.
    g.fillRoundedRectangle (3.0f, 3.0f, std::max (w - 6.0f, 0.0f), std::max (h - 6.0f, 0.0f), 5.0f);

    if (on)
    {
        juce::Path tick;
        // The tick uses fixed coordinates, x from 6 to 17 and y from 7 to 15. Unlike the box it
        // does not scale with the button, so a change of toggle size needs new points here.
        tick.startNewSubPath (6.0f, 11.0f);
        tick.lineTo (10.0f, 15.0f);
        tick.lineTo (17.0f, 7.0f);
        g.setColour (palette::background);
        g.strokePath (tick, juce::PathStrokeType (1.8f));
    }

    if (workspaceTheme::showsKeyboardFocus (button))
    {
        g.setColour (palette::accent);
        g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 6.0f, 1.0f);
    }
}

void WorkspaceDrawerOverlay::Style::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                                  juce::ComboBox&)
{
    const juce::Rectangle<float> box (1.0f, 1.0f, (float) width - 2.0f, (float) height - 2.0f);
    g.setColour (palette::surface.brighter (0.08f));
    g.fillRoundedRectangle (box, 10.0f);
    g.setColour (palette::outline);
    g.drawRoundedRectangle (box, 10.0f, 1.0f);

    juce::Path chevron;
    // The chevron is 8 px wide, centred 17 px from the right edge, and its height follows the box:
    // at 40 px high it runs from 18.4 down to 22.4.
    chevron.startNewSubPath ((float) width - 21.0f, 0.46f * (float) height);
    chevron.lineTo ((float) width - 17.0f, 0.56f * (float) height);
    chevron.lineTo ((float) width - 13.0f, 0.46f * (float) height);
    g.setColour (palette::textMuted);
    g.strokePath (chevron, juce::PathStrokeType (1.4f));
}

juce::Font WorkspaceDrawerOverlay::Style::getComboBoxFont (juce::ComboBox&)
{
    return drawerFont (12.0f, 400);
}

// Used for both measuring and drawing, so the lines wrap at the same places as long as both pass
// the same width.
juce::TextLayout WorkspaceDrawerOverlay::Style::layoutTooltipText (const juce::String& text, float maxWidth)
{
    juce::AttributedString s;
    s.append (text, tooltipFont(), palette::textPrimary);
    juce::TextLayout layout;
    layout.createLayout (s, maxWidth);
    return layout;
}

juce::Rectangle<int> WorkspaceDrawerOverlay::Style::getTooltipBounds (const juce::String& tipText, juce::Point<int> p,
                                                                      juce::Rectangle<int> area)
{
    static constexpr int maxWidth = 300, padX = 20, padY = 12, gap = 6, margin = 8;

    auto w = (int) std::ceil (juce::GlyphArrangement::getStringWidth (tooltipFont(), tipText)) + padX;
    // The one-line width plus padding is capped at 300 and at the area less its margins; longer
    // text wraps. A 400 px text gives 420, cut to 300, and wraps at 280. The floor of 21 leaves at
    // least 1 px for text in a very narrow area.
    w = std::max (std::min ({ w, maxWidth, area.getWidth() - 2 * margin }), padX + 1);
    const auto h = (int) std::ceil (layoutTooltipText (tipText, (float) (w - padX)).getHeight()) + padY;

    // The tip opens away from the nearer edges: below the pointer in the upper half and above it
    // in the lower, to its right in the left half and otherwise to its left. In an 800 by 600 area
    // at the origin, a 120 by 30 tip for the point (700, 500) lands at (568, 464).
    const auto y = p.y <= area.getY() + area.getHeight() / 2 ? p.y + gap : p.y - h - gap;
    const auto x = p.x <= area.getX() + area.getWidth() / 2 ? p.x + 18 : p.x - w - 12;
    // The offsets alone can still cross an edge, so the result is moved inside the area less its 8
    // px margin.
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (area.reduced (margin));
}

void WorkspaceDrawerOverlay::Style::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (palette::surface);
    g.setColour (palette::outline);
    g.drawRect (0, 0, width, height, 1);
    // The 20 and 12 here must equal padX and padY in getTooltipBounds; otherwise the text could
    // wrap differently from how it was measured and outgrow the window.
    layoutTooltipText (text, (float) std::max (width - 20, 1))
        .draw (g, juce::Rectangle<int> (10, 6, width - 20, height - 12).toFloat());
}
} // namespace qorm
