/*
 * Draws the theme's buttons, sliders and scroll bars and supplies its fonts from typeface data
 * built into the binary. Named component properties choose the variations, such as a button's
 * visual height or a rotary slider's label. A button's bounds are worked out first, then it is
 * drawn either as layered glass or as a flat capsule. Glass buttons and sliders ask
 * showsKeyboardFocus() before they show focus. Typefaces are kept in function-local statics, so
 * the first request for one pays for making it.
 */
#include "editor/WorkspaceTheme.h"

#include <BinaryData.h>

#include <cmath>

namespace qorm::workspaceTheme
{
namespace
{
juce::Typeface::Ptr makeTypeface (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

struct WeightedFaces
{
    juce::Typeface::Ptr medium = makeTypeface (BinaryData::intermedium_ttf, BinaryData::intermedium_ttfSize);
    juce::Typeface::Ptr semiBold = makeTypeface (BinaryData::intersemibold_ttf, BinaryData::intersemibold_ttfSize);
    juce::Typeface::Ptr bold = makeTypeface (BinaryData::interbold_ttf, BinaryData::interbold_ttfSize);
};

// The three weighted faces are made together, on the first weighted request.
const WeightedFaces& weightedFaces()
{
    // The language runs this initialiser once even when threads arrive together, and makes the
    // others wait, so no lock is needed.
    static const WeightedFaces faces;
    return faces;
}

juce::Font fontOf (juce::Typeface::Ptr face, float height)
{
    return juce::Font (juce::FontOptions { std::move (face) }.withHeight (height));
}

// The existing alpha multiplied by f, rounded and capped.
juce::Colour alphaTimes (juce::Colour c, float f)
{
    // Alpha 255 times 0.5 gives 128. The limit comes before the cast because a larger number would
    // wrap round in eight bits.
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) c.getAlpha() * f)));
}

double numberProperty (const juce::Component& component, const char* name)
{
    // A property that was never set reads as void and gives 0, and so does text, even "24".
    // Callers take 0 as "not set".
    const auto& value = component.getProperties()[name];
    return value.isDouble() || value.isInt() || value.isInt64() || value.isBool() ? (double) value : 0.0;
}
} // namespace

juce::Typeface::Ptr baseTypeface()
{
    static const juce::Typeface::Ptr face = makeTypeface (BinaryData::inter_ttf, BinaryData::inter_ttfSize);
    return face;
}

juce::Font uiFont (float height)
{
    return fontOf (baseTypeface(), height);
}

juce::Font weightedUiFont (float height, int weight)
{
    const auto& faces = weightedFaces();
    // Tested from the heaviest down, so each test relies on the ones before it: 650 fails the
    // first and stops at semi-bold. Weights below 500 share the base face, so 400 and 450 look the
    // same.
    if (weight >= 700)
        return fontOf (faces.bold, height);
    if (weight >= 600)
        return fontOf (faces.semiBold, height);
    if (weight < 500)
        return uiFont (height);
    return fontOf (faces.medium, height);
}

bool showsKeyboardFocus (const juce::Component& component)
{
    // The false argument means that focus held by a child does not count.
    if (! component.hasKeyboardFocus (false))
        return false;

    for (const auto& source : juce::Desktop::getInstance().getMouseSources())
    {
        if (! source.getCurrentModifiers().isAnyMouseButtonDown())
            continue;
        // A press on a child counts as a press on the component. A pointer held down elsewhere
        // does not hide the focus.
        const auto* under = source.getComponentUnderMouse();
        if (under == &component || component.isParentOf (under))
            return false;
    }
    return true;
}

juce::Rectangle<float> buttonVisualBounds (const juce::Component& component)
{
    const auto w = (float) component.getWidth(), h = (float) component.getHeight();
    const auto visualHeight = (float) numberProperty (component, buttonVisualHeightProperty);
    // The inset is worked out from the height but applied to all four sides: a 100 x 40 button
    // with a visual height of 24 gets an inset of 8 and bounds of 84 x 24. With no property, or
    // one as large as the component, the 1 px minimum leaves room for the outline.
    const auto inset = visualHeight > 0.0f ? std::max ((h - visualHeight) * 0.5f, 1.0f) : 1.0f;
    return { inset, inset, std::max (w - 2.0f * inset, 0.0f), std::max (h - 2.0f * inset, 0.0f) };
}

bool usesWorkspaceGlass (const juce::Component& component)
{
    const auto& value = component.getProperties()[workspaceGlassProperty];
    return ! value.isVoid() && (bool) value;
}

void drawSurface (juce::Graphics& g, juce::Rectangle<float> r, float radius, juce::Colour tint,
                  bool selected, float hover, float press, bool enabled, bool focusRing, float tintAmount)
{
    // Restores the caller's colour or gradient fill on return.
    const juce::Graphics::ScopedSaveState saved (g);
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    // Each layer below multiplies its alpha by e, so a disabled surface fades as a whole.
    const auto e = enabled ? 1.0f : 0.38f;

    // The shadow is the same shape 1.2 px lower. It must be painted before the body, which then
    // covers all but its lower rim.
    g.setColour (palette::background.withAlpha (0.28f * e));
    g.fillRoundedRectangle ({ x, y + 1.2f, w, h }, radius);

    const auto amount = tintAmount >= 0.0f ? tintAmount : (selected ? 0.24f : 0.07f);
    // withAlpha() comes last and replaces the alpha, so the body ends at exactly e whatever alpha
    // the tint has.
    g.setColour (palette::surface.interpolatedWith (tint, amount).brighter (0.06f * hover).darker (0.09f * press).withAlpha (e));
    g.fillRoundedRectangle (r, radius);

    // The sheen runs from the top left corner to the bottom right. Hover raises its first alpha
    // from 0.2 to 0.24 and a press lowers it to 0.14.
    juce::ColourGradient sheen (palette::accentLight.withAlpha ((0.2f + 0.04f * hover - 0.06f * press) * e), x, y,
                                palette::accentMist.withAlpha ((selected ? 0.13f : 0.07f) * e), x + w, y + h, false);
    sheen.addColour (0.58, palette::accentLight.withAlpha ((selected ? 0.055f : 0.02f) * e));
    g.setGradientFill (sheen);
    g.fillRoundedRectangle (r, radius);

    juce::ColourGradient edge (palette::accentPale.withAlpha (0.55f * e), x, y,
                               tint.withAlpha ((selected ? 0.4f : 0.22f) * e), x + w, y + h, false);
    edge.addColour (0.45, palette::accentPale.withAlpha (0.16f * e));
    g.setGradientFill (edge);
    // The half-pixel inset keeps the 1 px edge inside r.
    g.drawRoundedRectangle ({ x + 0.5f, y + 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f) }, radius, 1.0f);

    juce::ColourGradient inner (palette::textPrimary.withAlpha (0.2f * e), x, y,
                                palette::textPrimary.withAlpha (0.015f * e), x, y + h, false);
    g.setGradientFill (inner);
    // This thinner line sits just inside the edge. Its radius is 1 px smaller to follow the same
    // curve and is held at 0 for nearly square corners.
    g.drawRoundedRectangle ({ x + 1.4f, y + 1.4f, std::max (w - 2.8f, 0.0f), std::max (h - 2.8f, 0.0f) },
                            std::max (radius - 1.0f, 0.0f), 0.6f);

    if (focusRing)
    {
        // Painted last so that it covers the gradient edge, which follows the same path.
        g.setColour (palette::textPrimary.withAlpha (e));
        g.drawRoundedRectangle ({ x + 0.5f, y + 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f) }, radius, 1.5f);
    }
}

void drawHorizontalSliderTrack (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                juce::Slider& slider)
{
    const auto cy = (float) y + (float) height * 0.5f;
    const auto a = slider.isEnabled() ? 1.0f : 0.4f;

    g.setColour (palette::outline);
    g.fillRoundedRectangle ({ (float) x, cy - 2.0f, (float) width, 4.0f }, 2.0f);

    // Keyboard focus wins over hover, so a focused slider does not change when the mouse enters
    // it.
    const auto lift = showsKeyboardFocus (slider) ? 0.14f : (slider.isMouseOver() ? 0.08f : 0.0f);
    g.setColour (palette::accent.brighter (lift).withAlpha (a));
    // The filled part starts at the left end, and a position left of x gives it no width. The
    // thumb is centred on sliderPos, so it reaches 5 px to either side of it.
    g.fillRoundedRectangle ({ (float) x, cy - 2.0f, std::max (sliderPos - (float) x, 0.0f), 4.0f }, 2.0f);
    g.fillEllipse (sliderPos - 5.0f, cy - 5.0f, 10.0f, 10.0f);
}

void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollBar, int x, int y, int width, int height,
                                 bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                 bool isMouseOver, bool)
{
    auto colour = scrollBar.findColour (juce::ScrollBar::thumbColourId);
    if (isMouseOver)
        colour = colour.brighter (0.25f);
    g.setColour (colour);

    const auto capsule = (float) numberProperty (scrollBar, scrollbarThumbHeightProperty);
    // Only horizontal bars use the property. In a bar 12 px high a capsule of 6 starts 3 px down
    // and has a radius of 3, which makes its ends half circles.
    if (! isScrollbarVertical && capsule > 0.0f)
    {
        g.fillRoundedRectangle ({ (float) thumbStartPosition + 1.0f, (float) y + ((float) height - capsule) * 0.5f,
                                  std::max ((float) thumbSize - 2.0f, 0.0f), capsule }, capsule * 0.5f);
        return;
    }

    // The thumb's start and size lie along the bar's direction, so they stand for y and height in
    // a vertical bar and for x and width in a horizontal one.
    const auto thumb = isScrollbarVertical ? juce::Rectangle<float> ((float) x, (float) thumbStartPosition, (float) width, (float) thumbSize)
                                           : juce::Rectangle<float> ((float) thumbStartPosition, (float) y, (float) thumbSize, (float) height);
    g.fillRoundedRectangle ({ thumb.getX() + 1.0f, thumb.getY() + 1.0f,
                              std::max (thumb.getWidth() - 2.0f, 0.0f), std::max (thumb.getHeight() - 2.0f, 0.0f) }, 4.0f);
}

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool highlighted, bool down)
{
    const auto bounds = buttonVisualBounds (button);
    // Half the height as radius gives fully round ends. The background colour passed in is
    // ignored, so setting one on a button has no effect here.
    const auto radius = bounds.getHeight() * 0.5f;

    if (usesWorkspaceGlass (button))
    {
        // The negative tint amount lets drawSurface() choose the tint from the toggle state. Hover
        // and press are all or nothing here, with no steps between.
        drawSurface (g, bounds, radius, palette::accent, button.getToggleState(), highlighted ? 1.0f : 0.0f,
                     down ? 1.0f : 0.0f, button.isEnabled(), showsKeyboardFocus (button), -1.0f);
        return;
    }

    g.setColour (palette::surface.brighter (highlighted ? 0.08f : 0.0f).darker (down ? 0.12f : 0.0f));
    g.fillRoundedRectangle (bounds, radius);
    g.setColour (palette::outline);
    g.drawRoundedRectangle (bounds, radius, 1.0f);
}

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (button.isEnabled() ? palette::textPrimary : alphaTimes (palette::textPrimary, 0.5f));
    // The property's presence alone selects the smaller font, even if its value is 0. Weight 400
    // resolves to the base face.
    g.setFont (button.getProperties().contains (buttonVisualHeightProperty) ? weightedUiFont (12.0f, 400) : uiFont (13.0f));
    // The text is laid out in the full bounds, not the visual ones. Both have the same centre,
    // because the inset is equal on all sides.
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void LookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                    float sliderPos, float minSliderPos, float maxSliderPos,
                                    juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (style == juce::Slider::LinearHorizontal)
    {
        drawHorizontalSliderTrack (g, x, y, width, height, sliderPos, slider);
        return;
    }
    juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                    float position, float startAngle, float endAngle, juce::Slider& slider)
{
    const auto a = slider.isEnabled() ? 1.0f : 0.4f;
    // Without the property this is an empty string, and the knob then takes the whole area.
    const auto label = slider.getProperties()[compactRotaryLabelProperty].toString();
    auto knob = juce::Rectangle<int> (x, y, width, height);

    if (label.isNotEmpty())
    {
        // In an 80 x 24 area k is 20: the label gets the left 58 px, and the knob sits at x + 60,
        // y + 2.
        const auto k = std::min (height, 20);
        g.setFont (uiFont (10.5f));
        g.setColour (alphaTimes (palette::textMuted, a));
        g.drawText (label, juce::Rectangle<int> (x, y, std::max (width - k - 2, 0), height),
                    juce::Justification::centredLeft, true);
        knob = { x + width - k, y + (height - k) / 2, k, k };
    }

    // Taking 3 px off leaves room for the outer half of the 3 px stroke. A 20 px knob gets a
    // radius of 7, and tiny ones stop at 3.
    const auto r = std::max ((float) std::min (knob.getWidth(), knob.getHeight()) * 0.5f - 3.0f, 3.0f);
    const auto centre = knob.toFloat().getCentre();
    const auto cx = centre.x, cy = centre.y;
    const auto angle = startAngle + position * (endAngle - startAngle);
    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (palette::outline);
    g.strokePath (track, stroke);

    // At the minimum no accent arc is drawn, and the pointer below turns to the muted colour to
    // match.
    if (position > 0.0f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, r, r, 0.0f, startAngle, angle, true);
        g.setColour (palette::accent.withAlpha (a));
        g.strokePath (value, stroke);
    }

    const auto lift = showsKeyboardFocus (slider) ? 0.18f : (slider.isMouseOver() ? 0.12f : 0.04f);
    g.setColour (palette::surface.brighter (lift));
    // The disc's radius is r - 3 and the ring's inner edge lies at r - 1.5, which leaves a gap of
    // 1.5 px between them.
    g.fillEllipse (cx - r + 3.0f, cy - r + 3.0f, 2.0f * (r - 3.0f), 2.0f * (r - 3.0f));

    g.setColour ((position > 0.0f ? palette::accent : palette::textMuted).withAlpha (a));
    // Angles run clockwise from twelve o'clock, hence sine for x and negative cosine for y. With r
    // at 17 the pointer runs from 5.95 to 13 px from the centre.
    g.drawLine (cx + 0.35f * r * std::sin (angle), cy - 0.35f * r * std::cos (angle),
                cx + (r - 4.0f) * std::sin (angle), cy - (r - 4.0f) * std::cos (angle), 1.5f);
}
} // namespace qorm::workspaceTheme
