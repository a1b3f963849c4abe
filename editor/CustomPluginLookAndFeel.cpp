/*
 * Gives the editor's tooltips their colours, font, place and look. For the bounds, the text is
 * measured both in JUCE's standard tooltip layout and in the small spaced font, and a static
 * function turns those sizes into a box; drawing then fills a box of that size. Measuring and
 * drawing share one font, as otherwise the box would not fit its text.
 */
#include "editor/CustomPluginLookAndFeel.h"

#include <cmath>

namespace qorm
{
CustomPluginLookAndFeel::CustomPluginLookAndFeel()
{
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (tooltipBackground));
    setColour (juce::TooltipWindow::textColourId, juce::Colour (tooltipText));
    setColour (juce::TooltipWindow::outlineColourId, juce::Colour (tooltipOutline));
}

juce::Font CustomPluginLookAndFeel::makeTooltipFont()
{
    // The extra kerning is a share of the font height, so 0.05 at 12 adds 0.6 px per character.
    return juce::Font (juce::FontOptions (12.0f)).withExtraKerningFactor (0.05f);
}

juce::Rectangle<int> CustomPluginLookAndFeel::placeTooltip (const TooltipText& text, juce::Point<int> screenPos,
                                                            juce::Rectangle<int> parentArea, const std::vector<DisplayArea>& displays)
{
    // The place is found for the standard size, as JUCE's own tooltips are placed.
    const auto w0 = (int) (text.layoutWidth + 14.0f), h0 = (int) (text.layoutHeight + 6.0f);
    // With a parent of 800 x 600 at the origin, the pointer at (700, 500) and a layout of 200 x
    // 16, w0 is 214 and h0 is 22. The pointer is past both midpoints, so the box goes to its left
    // and above it, to x = 700 - 226 = 474 and y = 500 - 28 = 472.
    auto x = screenPos.x > parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x - (w0 + 12) : screenPos.x + 24;
    auto y = screenPos.y > parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y - (h0 + 6) : screenPos.y + 6;
    // The inner jmax keeps the limit at the parent's own edge when the parent is smaller than the
    // box.
    x = x < parentArea.getX() ? parentArea.getX() : juce::jmin (x, parentArea.getX() + juce::jmax (0, parentArea.getWidth() - w0));
    y = y < parentArea.getY() ? parentArea.getY() : juce::jmin (y, parentArea.getY() + juce::jmax (0, parentArea.getHeight() - h0));

    const auto width = juce::jmax (100, (int) std::ceil (text.fontWidth) + 24);
    const auto height = juce::jmax (30, (int) text.fontHeight + 10);

    auto screen = parentArea;
    for (const auto& display : displays)
        if (display.isMain)
        {
            screen = display.totalArea;
            break;
        }
    // With several displays the one under the pointer replaces the main one; if none contains it,
    // the earlier choice stands.
    if (displays.size() > 1)
        for (const auto& display : displays)
            if (display.totalArea.contains (screenPos))
            {
                screen = display.totalArea;
                break;
            }

    // The clamp above used the standard size and the parent area, so the box in its final size can
    // still cross the screen's edge.
    if (x < screen.getX())
        x = screen.getX();
    else if (x + width > screen.getRight())
        x = screen.getRight() - width;
    if (y < screen.getY())
        y = screen.getY();
    else if (y + height > screen.getBottom())
        y = screen.getBottom() - height;
    return { x, y, width, height };
}

juce::Rectangle<int> CustomPluginLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                                juce::Rectangle<int> parentArea)
{
    // The layout of JUCE's standard tooltip text.
    juce::AttributedString standard;
    standard.setWordWrap (juce::AttributedString::WordWrap::byChar);
    standard.setJustification (juce::Justification::centred);
    standard.append (tipText, withDefaultMetrics (juce::FontOptions (13.0f, juce::Font::bold)), juce::Colours::black);
    juce::TextLayout layout;
    // Lines wrap at 400 here, while the width taken in the tooltip font below is that of the text
    // unwrapped.
    layout.createLayoutWithBalancedLineLengths (standard, 400.0f);

    const auto font = makeTooltipFont();
    const TooltipText text { layout.getWidth(), layout.getHeight(), juce::GlyphArrangement::getStringWidth (font, tipText),
                             font.getHeight() };

    std::vector<DisplayArea> displays;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        displays.push_back ({ display.totalArea, display.isMain });
    return placeTooltip (text, screenPos, parentArea, displays);
}

void CustomPluginLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.reduceClipRegion (0, 0, width, height);
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (3.0f, 3.0f, (float) juce::jmax (0, width - 6), (float) juce::jmax (0, height - 6), tooltipCornerSize);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    // The 1 px stroke is centred half a pixel outside the fill and so borders it: at width 100 the
    // fill ends at 97 and the stroke covers 97 to 98.
    g.drawRoundedRectangle (2.5f, 2.5f, (float) juce::jmax (0, width - 5), (float) juce::jmax (0, height - 5), tooltipCornerSize, 1.0f);

    g.setColour (findColour (juce::TooltipWindow::textColourId));
    g.setFont (makeTooltipFont());
    const juce::Rectangle<float> textArea (3.0f, 3.0f, (float) (width - 6), (float) (height - 6));
    g.drawText (text, textArea.getSmallestIntegerContainer(), juce::Justification::centred, true);
}
} // namespace qorm
