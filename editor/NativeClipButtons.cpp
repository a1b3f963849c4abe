/*
 * Draws three round clip buttons and keeps their captions, tooltips and glyphs in line with the
 * state they are given. The setters store that state, and the paint methods read it back together
 * with the hover, press and enabled flags. Each paint starts from a Frame, fills the circle with
 * its outline, then puts a glyph on top, placed by offsets from the centre. The comparison and
 * play buttons hand their background to the theme when it asks for the glass look, while the
 * export button has a single look.
 */
#include "editor/NativeClipButtons.h"

#include "editor/WorkspaceTheme.h"

namespace qorm
{
namespace
{
namespace theme = workspaceTheme;
namespace palette = workspaceTheme::palette;

constexpr float twoPi = juce::MathConstants<float>::twoPi;

// What one paint call needs to know about its button, read once at the start. It is built anew for
// each paint and not kept.
struct Frame
{
    explicit Frame (const juce::Button& button)
        : b (theme::buttonVisualBounds (button)), cx (b.getCentreX()), cy (b.getCentreY()),
          focus (theme::showsKeyboardFocus (button)), glass (theme::usesWorkspaceGlass (button))
    {
    }

    // Must stay declared before cx and cy: members are initialised in declaration order, and both
    // are computed from b.
    juce::Rectangle<float> b;
    float cx, cy;
    bool focus, glass;
};

void strokeGlyph (juce::Graphics& g, const juce::Path& path)
{
    g.strokePath (path, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Adds one open stroke as a new sub-path, so several calls can build a glyph in the same path. The
// list must hold at least one point, since the first is read without a check.
void addPolyline (juce::Path& path, std::initializer_list<juce::Point<float>> points)
{
    auto p = points.begin();
    path.startNewSubPath (*p);
    for (++p; p != points.end(); ++p)
        path.lineTo (*p);
}

// The outline: accent and heavier while the keyboard focus is on the button.
void drawRing (juce::Graphics& g, const Frame& f, juce::Colour restColour)
{
    g.setColour (f.focus ? palette::accent : restColour);
    g.drawEllipse (f.b, f.focus ? 1.5f : 1.0f);
}

float accentFillAlpha (bool down, bool lit)
{
    // A press outranks the lit state, so a button both pressed and lit gets 0.23.
    return down ? 0.23f : (lit ? 0.17f : 0.09f);
}
} // namespace

NativeClipComparisonButton::NativeClipComparisonButton (const juce::String& name) : juce::Button (name) {}

void NativeClipComparisonButton::setShowsOriginal (bool showsOriginal)
{
    // Sent without notification, so that showing a state from code does not count as a user's
    // click.
    setToggleState (showsOriginal, juce::dontSendNotification);
    setButtonText (showsOriginal ? "Original audio" : "Transformed audio");
    setTooltip (showsOriginal ? "Original audio. Click to hear the transformed clip."
                              : "Transformed audio. Click to hear the original clip.");
}

void NativeClipComparisonButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const Frame f (*this);
    const auto original = getToggleState();
    const auto cx = f.cx, cy = f.cy;

    if (f.glass)
        theme::drawSurface (g, f.b, f.b.getHeight() * 0.5f, palette::accent, ! original, highlighted ? 1.0f : 0.0f,
                            down ? 1.0f : 0.0f, isEnabled(), f.focus, -1.0f);
    else
    {
        // The original state uses the plain surface, brightened under the mouse; the transformed
        // state uses a translucent accent that also reacts to a press.
        g.setColour (original ? palette::surface.brighter (highlighted ? 0.12f : 0.0f)
                              : palette::accent.withAlpha (accentFillAlpha (down, highlighted)));
        g.fillEllipse (f.b);
        drawRing (g, f, original ? palette::outline : palette::accent.withAlpha ((juce::uint8) 0x80));
    }

    // Two opposed arrows, the upper pointing right and the lower left. Around a centre of (20, 20)
    // the upper shaft runs from (13, 16) to (27, 16) and the lower one from (27, 24) to (13, 24).
    juce::Path arrows;
    addPolyline (arrows, { { cx - 7, cy - 4 }, { cx + 7, cy - 4 } });
    addPolyline (arrows, { { cx + 3, cy - 8 }, { cx + 7, cy - 4 }, { cx + 3, cy } });
    addPolyline (arrows, { { cx + 7, cy + 4 }, { cx - 7, cy + 4 } });
    addPolyline (arrows, { { cx - 3, cy }, { cx - 7, cy + 4 }, { cx - 3, cy + 8 } });
    const auto glyph = original ? palette::textMuted : palette::accent;
    g.setColour (isEnabled() ? glyph : glyph.withMultipliedAlpha (0.5f));
    strokeGlyph (g, arrows);
}

NativeClipPlayButton::NativeClipPlayButton (const juce::String& name) : juce::Button (name) {}

void NativeClipPlayButton::setPlaying (bool shouldShowPlaying)
{
    // The tooltip test lets the first call through: setPlaying (false) matches the initial value,
    // but the caption and tooltip still have to be set.
    if (playing == shouldShowPlaying && getTooltip().isNotEmpty())
        return;

    playing = shouldShowPlaying;
    // The caption names what a click will do, not the present state.
    setButtonText (playing ? "Pause clip" : "Play clip");
    setTooltip (playing ? "Pause clip playback" : "Play the selected audio");
    repaint();
}

void NativeClipPlayButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const Frame f (*this);
    const auto cx = f.cx, cy = f.cy;

    if (f.glass)
        theme::drawSurface (g, f.b, f.b.getHeight() * 0.5f, palette::accent, playing, highlighted ? 1.0f : 0.0f,
                            down ? 1.0f : 0.0f, isEnabled(), f.focus, -1.0f);
    else
    {
        // Playing counts as lit, so the fill stays at 0.17 or more even without the mouse over it.
        g.setColour (palette::accent.withAlpha (accentFillAlpha (down, highlighted || playing)));
        g.fillEllipse (f.b);
        drawRing (g, f, palette::outline);
    }

    g.setColour (isEnabled() ? palette::textPrimary : palette::textMuted);
    if (playing)
    {
        // Two bars 3 wide with a gap of 4, mirrored about the centre: cx - 5 to cx - 2, and cx + 2
        // to cx + 5.
        g.fillRoundedRectangle (cx - 5, cy - 6, 3, 12, 1.0f);
        g.fillRoundedRectangle (cx + 2, cy - 6, 3, 12, 1.0f);
        return;
    }
    juce::Path triangle;
    // Reaches 4 pixels left but 6 right, because a triangle's weight lies towards its flat side;
    // the corners' average is then within a pixel of cx.
    triangle.addTriangle (cx - 4, cy - 6, cx - 4, cy + 6, cx + 6, cy);
    g.fillPath (triangle);
}

NativeClipExportButton::NativeClipExportButton (const juce::String& name) : juce::Button (name) {}

void NativeClipExportButton::setExportState (bool isExporting, int progressPercent)
{
    // Both values must match to skip the repaint, so a new percentage during a running export
    // still moves the ring.
    if (exporting == isExporting && progress == progressPercent)
        return;

    exporting = isExporting;
    // Stored as given; the painting limits it to the drawable range.
    progress = progressPercent;
    repaint();
}

void NativeClipExportButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const Frame f (*this);
    const auto cx = f.cx, cy = f.cy;

    g.setColour (palette::surface.brighter (highlighted ? 0.12f : 0.0f).darker (down ? 0.12f : 0.0f));
    g.fillEllipse (f.b);
    drawRing (g, f, palette::outline);

    if (exporting)
    {
        // A just-started export already shows a sliver of ring.
        const auto fraction = juce::jlimit (0.02f, 1.0f, (float) progress / 100.0f);
        juce::Path ring;
        // Angles run clockwise from the top, so 25 percent ends at three o'clock. Progress of 0 or
        // less gives 0.02 of a turn, about 7 degrees, and anything above 100 a full circle.
        ring.addCentredArc (cx, cy, 0.38f * f.b.getWidth(), 0.38f * f.b.getHeight(), 0.0f, 0.0f, fraction * twoPi, true);
        g.setColour (palette::accent);
        g.strokePath (ring, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        g.fillRoundedRectangle (cx - 3, cy - 3, 6, 6, 1.0f);
        // The stop mark replaces the export glyph, so the arrow below is skipped.
        return;
    }

    // An upward arrow, shaft first and then head, rising out of a tray that is open at the top.
    juce::Path arrowOverTray;
    addPolyline (arrowOverTray, { { cx, cy + 2 }, { cx, cy - 8 } });
    addPolyline (arrowOverTray, { { cx - 4, cy - 4 }, { cx, cy - 8 }, { cx + 4, cy - 4 } });
    addPolyline (arrowOverTray, { { cx - 7, cy }, { cx - 7, cy + 7 }, { cx + 7, cy + 7 }, { cx + 7, cy } });
    g.setColour (isEnabled() ? palette::textPrimary : palette::textPrimary.withMultipliedAlpha (0.5f));
    strokeGlyph (g, arrowOverTray);
}
} // namespace qorm
