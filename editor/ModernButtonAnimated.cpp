/*
 * Draws a push button whose hover and press effects fade, and runs its click callback. The mouse
 * handlers set target values in the shared highlight state, the timer steps the current values and
 * asks for a repaint, and paint turns them into colours and a gradient direction. The free helpers
 * at the end change the caption and the enabled state from outside, working on the same text and
 * highlight that paint and the timer use.
 */
#include "editor/ModernButtonAnimated.h"

#include "cloud/gui/JobStageWidgets.h"

namespace qorm
{
namespace
{
struct Palette
{
    juce::Colour restTop, restBottom, hoverTop, hoverBottom, pressTop, pressBottom;
};

// Indexed by the style value, so the rows must keep the order of the Style enum: violet is 0, grey
// is 1.
const Palette palettes[] = {
    { juce::Colour (0xff6051c9), juce::Colour (0xff5e4fc7), juce::Colour (0xff6c5de1),
      juce::Colour (0xff6253cb), juce::Colour (0xff6355e8), juce::Colour (0xff493faf) },
    { juce::Colour (0xff4f4f56), juce::Colour (0xff4d4d54), juce::Colour (0xff56565a),
      juce::Colour (0xff56565a), juce::Colour (0xff42424a), juce::Colour (0xff3e3e46) },
};

// A disabled button's colours: half-way to a translucent grey, then fainter still.
juce::Colour dimmed (juce::Colour c)
{
    // An opaque colour's alpha goes from 255 to about 160 half-way to the grey's 64, then to about
    // 112 after the 0.7 factor.
    return c.interpolatedWith (juce::Colour (0x40606060), 0.5f).withMultipliedAlpha (0.7f);
}
} // namespace

// Any style value other than grey becomes violet, which keeps the index into palettes in range.
ModernButtonAnimated::ModernButtonAnimated (const juce::String& caption, int buttonStyle)
    : text (caption), style (buttonStyle == grey ? grey : violet)
{
    startTimer (timerIntervalMs);
}

ModernButtonAnimated::~ModernButtonAnimated()
{
    // Members are destroyed before the Timer base class, so the ticks end here while highlight
    // still exists.
    stopTimer();
}

void ModernButtonAnimated::mouseEnter (const juce::MouseEvent&)
{
    highlight.hoverTarget = isEnabled() ? 1.0f : 0.0f;
}

void ModernButtonAnimated::mouseExit (const juce::MouseEvent&)
{
    highlight.hoverTarget = 0.0f;
}

void ModernButtonAnimated::mouseDown (const juce::MouseEvent&)
{
    highlight.pressTarget = isEnabled() ? 1.0f : 0.0f;
}

void ModernButtonAnimated::mouseUp (const juce::MouseEvent& e)
{
    highlight.pressTarget = 0.0f;
    // Releasing outside the button cancels the click, and a button disabled during the press does
    // not fire either.
    if (isEnabled() && getLocalBounds().toFloat().contains (e.position) && onClick)
        onClick();
}

void ModernButtonAnimated::timerCallback()
{
    if (highlight.step (isEnabled()))
        repaint();
}

void ModernButtonAnimated::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The margin grows with the width: 150 by 40 pixels gives d = 7 and a body of 136 by 26. The
    // clamps keep a very small button from getting a negative size.
    const auto d = w * 0.01f + 5.5f;
    const juce::Rectangle<float> body (d, d, std::max (0.0f, w - 2.0f * d), std::max (0.0f, h - 2.0f * d));
    const auto right = body.getRight(), bottom = body.getBottom();

    const auto enabled = isEnabled();
    const auto& p = palettes[style];
    // Disabled counts as fully at rest here, whatever values the animation still holds.
    const auto hover = enabled ? highlight.hover : 0.0f, press = enabled ? highlight.press : 0.0f;
    const auto colour = [enabled] (juce::Colour c) { return enabled ? c : dimmed (c); };
    // Hover is blended in first and press last, so a full press shows the pure press colour even
    // while hovered.
    const auto top = colour (p.restTop).interpolatedWith (colour (p.hoverTop), hover).interpolatedWith (colour (p.pressTop), press);
    const auto base = colour (p.restBottom).interpolatedWith (colour (p.hoverBottom), hover).interpolatedWith (colour (p.pressBottom), press);

    // At rest the gradient runs from the lower left to the upper right; hovering turns
    // it to run from the upper left to the lower right.
    g.setGradientFill (juce::ColourGradient (top, d, bottom - (bottom - d) * hover, base, right, d + (bottom - d) * hover, false));
    g.fillRoundedRectangle (body, 10.0f);

    // A white sheen over the upper half, fading from about 10% opacity (26 of 255) to nothing at
    // mid-height, and half as strong when disabled.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) (enabled ? 26 : 13)), 0.0f, d,
                                             juce::Colours::white.withAlpha ((juce::uint8) 0), 0.0f, d + body.getHeight() * 0.5f, false));
    g.fillRoundedRectangle (body.withHeight (body.getHeight() * 0.5f), 10.0f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (enabled ? 255 : 102)));
    g.setFont (juce::Font (juce::FontOptions (14.5f).withKerningFactor (0.05f)));
    g.drawText (text, body, juce::Justification::centred, true);
}

void setCaptionIfChanged (ModernButtonAnimated& button, const juce::String& text)
{
    detail::storeCaptionIfChanged (button, button.text, text, [&button] (const juce::String& t) { button.text = t; });
}

void setEnabledAndRepaint (ModernButtonAnimated& button, bool enabled)
{
    // Calls the three-argument overload with the button's private animation state; it is not a
    // recursive call.
    setEnabledAndRepaint (button, button.highlight, enabled);
}

void ModernButtonAnimated::setButtonEnabled (bool enabled)
{
    setEnabledAndRepaint (*this, enabled);
}
} // namespace qorm
