/*
 * Paints one clickable line of the drawer: a pill when hovered, pressed or focused, then an
 * optional icon, a title with an optional subtitle, and an arrow at the right edge. The icon is
 * parsed once, when the row is built, and painting reuses the stored drawable. A null icon is a
 * normal state that moves the text left.
 */
#include "editor/WorkspaceDrawerOverlay.h"

namespace qorm
{
namespace
{
namespace palette = workspaceTheme::palette;

// Returns null for empty path data or markup that does not parse, which paintButton takes as a row
// without an icon.
std::unique_ptr<juce::Drawable> strokeIcon (const juce::String& pathData)
{
    if (pathData.isEmpty())
        return {};
    const auto svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
                     "<path fill=\"none\" stroke=\"#a9aab2\" stroke-width=\"1.7\" stroke-linecap=\"round\""
                     " stroke-linejoin=\"round\" d=\"" + pathData + "\"/></svg>";
    if (const auto xml = juce::XmlDocument::parse (svg))
        return juce::Drawable::createFromSVG (*xml);
    return {};
}
} // namespace

WorkspaceDrawerOverlay::Row::Row (const juce::String& title, const juce::String& subtitleText, const juce::String& iconPathData)
    : juce::Button (title), subtitle (subtitleText), icon (strokeIcon (iconPathData))
{
}

WorkspaceDrawerOverlay::Row::~Row() = default;

void WorkspaceDrawerOverlay::Row::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto width = getWidth(), height = getHeight();
    const auto focused = workspaceTheme::showsKeyboardFocus (*this);
    const juce::Rectangle<float> pill (1.0f, 1.0f, (float) width - 2.0f, (float) height - 2.0f);

    // Pressed wins over hover and focus. The alpha becomes 20 of 255 when pressed (20.4 rounded)
    // and 9 for hover or focus (8.925 rounded).
    const auto lift = down ? 0.08f : (highlighted || focused ? 0.035f : 0.0f);
    if (lift > 0.0f)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) juce::roundToInt (255.0f * lift)));
        g.fillRoundedRectangle (pill, 12.0f);
    }
    if (focused)
    {
        g.setColour (palette::accent);
        g.drawRoundedRectangle (pill, 12.0f, 1.0f);
    }

    if (icon != nullptr)
        icon->drawWithin (g, { 8.0f, (float) height / 2.0f - 9.5f, 19.0f, 19.0f }, juce::RectanglePlacement::centred, 1.0f);

    // The text ends 25 px from the right edge, 3 px before the arrow's shaft begins.
    const auto x = icon != nullptr ? 40 : 8;
    const auto textWidth = width - x - 25;
    // The 42 px block is a 20 px title, a 5 px gap and a 17 px subtitle: in a 56 px row the title
    // starts at 7 and the subtitle at 32.
    const auto top = (height - 42) / 2;
    g.setColour (palette::textPrimary.withMultipliedAlpha (isEnabled() ? 1.0f : 0.45f));
    g.setFont (workspaceTheme::weightedUiFont (fontHeight, fontWeight));
    g.drawText (getButtonText(),
                subtitle.isEmpty() ? juce::Rectangle<int> (x, 0, textWidth, height) : juce::Rectangle<int> (x, top, textWidth, 20),
                juce::Justification::centredLeft, true);

    if (subtitle.isNotEmpty())
    {
        g.setColour (palette::textMuted);
        g.setFont (workspaceTheme::weightedUiFont (11.0f, 400));
        g.drawText (subtitle, x, top + 25, textWidth, 17, juce::Justification::centredLeft, true);
    }

    const auto w = (float) width, cy = (float) height / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (w - 22.0f, cy);
    arrow.lineTo (w - 12.0f, cy);
    arrow.startNewSubPath (w - 16.0f, cy - 4.0f);
    arrow.lineTo (w - 12.0f, cy);
    arrow.lineTo (w - 16.0f, cy + 4.0f);
    g.setColour (palette::textMuted);
    g.strokePath (arrow, juce::PathStrokeType (1.4f));
}
} // namespace qorm
