/*
 * Draws a toggle as a caption followed by a small track with a knob, in a glass or a flat style as
 * the theme reports for this component. Each paint works from the current size, toggle state and
 * enablement and stores nothing. The microphone notice test at the end is independent of the
 * switch.
 */
#include "editor/NativeRecordModeSwitch.h"

#include "editor/WorkspaceTheme.h"

namespace qorm
{
namespace
{
namespace theme = workspaceTheme;
namespace palette = workspaceTheme::palette;
} // namespace

NativeRecordModeSwitch::NativeRecordModeSwitch (const juce::String& text)
    : juce::ToggleButton (text)
{
    // Title and tooltip describe overdub whatever text is passed, so a switch with another meaning
    // has to replace both.
    setTitle ("Overdub");
    setMouseClickGrabsKeyboardFocus (false);
    setTooltip ("Off: stop at the next clip. On: replace existing audio in the recorded range.");
}

void NativeRecordModeSwitch::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto on = getToggleState();
    const auto a = isEnabled() ? 1.0f : 0.4f;
    // The drawing area is 2 pixels in on each side; the clamp keeps a switch under 4 pixels from
    // getting a negative size.
    const auto w4 = (float) std::max (getWidth() - 4, 0), h4 = (float) std::max (getHeight() - 4, 0);
    const auto font = theme::uiFont (10.5f);
    const auto tw = juce::GlyphArrangement::getStringWidth (font, getButtonText());

    // Label and track centre as one group, even when that pushes the label past the
    // left edge of a narrow switch.
    const auto labelX = (w4 - (tw + 32.0f)) * 0.5f + 2.0f;
    // The 32 in labelX is the 6 pixel gap plus the 26 pixel track. A switch 120 wide with a 40
    // pixel label puts the label at 24 and the track from 70 to 96, so 24 pixels stay free on both
    // sides.
    const juce::Rectangle<float> track (labelX + tw + 6.0f, h4 * 0.5f + 2.0f - 7.0f, (float) trackWidth, (float) trackHeight);
    const auto glass = theme::usesWorkspaceGlass (*this);
    const auto focus = theme::showsKeyboardFocus (*this);

    if (glass)
        theme::drawSurface (g, track, 7.0f, palette::accent, on, highlighted ? 1.0f : 0.0f, down ? 1.0f : 0.0f,
                            isEnabled(), focus, on ? 0.74f : -1.0f);
    else
    {
        g.setColour ((on ? palette::accent : palette::outline).withMultipliedAlpha (a));
        g.fillRoundedRectangle (track, 7.0f);
    }

    if (glass)
        g.setGradientFill (juce::ColourGradient ((on ? palette::background.brighter (0.08f) : palette::textPrimary).withMultipliedAlpha (a),
                                                 track.getTopLeft(),
                                                 (on ? palette::background : palette::accentLight).withMultipliedAlpha (a),
                                                 track.getBottomRight(), false));
    else
        g.setColour ((on ? palette::background : palette::textPrimary).withMultipliedAlpha (a));
    // The knob travels 12 pixels and keeps a 2 pixel margin at either end: 14 + 10 leaves 2 of the
    // track's 26.
    g.fillEllipse (track.getX() + (on ? 14.0f : 2.0f), track.getY() + 2.0f, 10.0f, 10.0f);

    g.setColour ((highlighted || down ? palette::textPrimary : palette::textMuted).withMultipliedAlpha (a));
    g.setFont (font);
    g.drawText (getButtonText(), juce::Rectangle<float> (labelX, 2.0f, std::max (tw, 0.0f), h4),
                juce::Justification::centredLeft, true);

    if (focus)
    {
        // The cast picks the 0 to 255 overload, so this is a tint of about 6% opacity.
        g.setColour (palette::textPrimary.withAlpha ((juce::uint8) 15));
        g.fillRoundedRectangle ({ 2.0f, 2.0f, w4, h4 }, 5.0f);
    }
}

bool isMicrophonePermissionNotice (const juce::String& text)
{
    // The match is on the whole text, so a notice reworded where it is produced must be changed
    // here too.
    static const juce::StringArray notices {
        "Enable microphone access to record audio.",
        "Open System Settings > Privacy & Security > Microphone to enable microphone access.",
        "Allow QORM microphone access in your system settings, then record again.",
    };
    return notices.contains (text);
}
} // namespace qorm
