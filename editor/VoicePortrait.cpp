/*
 * Paints a voice's portrait and name into two areas chosen by the caller, and builds the built-in
 * voices' artwork from data embedded in the binary. Each maker runs once, through a static in
 * builtInPortraitImage, and its result is kept even when it is null. A null image is what makes
 * drawVoicePortrait fall back to the initial.
 */
#include "editor/VoicePortrait.h"

#include "core/PortraitSources.h"
#include "core/gui/ImageDecoding.h"
#include "editor/WorkspaceTheme.h"

#include <BinaryData.h>

namespace qorm
{
namespace
{
namespace theme = workspaceTheme;

juce::Image makeClonePortrait()
{
    const auto image = decodeImageBytes (BinaryData::cloneportrait_jpg, (size_t) BinaryData::cloneportrait_jpgSize);
    if (! image.isValid())
        return {};
    return image.rescaled (portraitSize, portraitSize, juce::Graphics::mediumResamplingQuality);
}

juce::Image makeChoirBuilderPortrait()
{
    const auto artwork = juce::Drawable::createFromImageData (BinaryData::choirbuilder_svg, (size_t) BinaryData::choirbuilder_svgSize);
    if (artwork == nullptr)
        return {};

    // Cleared to transparent first, so whatever the artwork leaves uncovered stays see-through.
    juce::Image image (juce::Image::ARGB, portraitSize, portraitSize, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    artwork->drawWithin (g, { 0.0f, 0.0f, (float) portraitSize, (float) portraitSize }, juce::RectanglePlacement::centred, 1.0f);
    return image;
}
} // namespace

void drawVoicePortrait (juce::Graphics& g, const juce::String& name, const juce::Image& portrait,
                        juce::Rectangle<int> portraitArea, juce::Rectangle<int> nameArea)
{
    // One pixel in on each side; the max stops a 1-pixel area from getting a width of -1.
    const auto inner = juce::Rectangle<int> (portraitArea.getX() + 1, portraitArea.getY() + 1,
                                             std::max (portraitArea.getWidth() - 2, 0), std::max (portraitArea.getHeight() - 2, 0));

    if (portrait.isValid())
    {
        // The disc clip ends with this block, so the name drawn below is not cut by it.
        const juce::Graphics::ScopedSaveState saved (g);
        juce::Path disc;
        disc.addEllipse (inner.toFloat());
        g.reduceClipRegion (disc);
        // Fills the disc and crops the excess: a 200 x 100 image in a 40 x 40 square is drawn 80 x
        // 40.
        g.drawImage (portrait, inner.toFloat(), juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
    }
    else
    {
        g.setColour (theme::palette::accent.withAlpha ((juce::uint8) 0x33));
        g.fillEllipse (inner.toFloat());
        g.setColour (theme::palette::textPrimary);
        g.setFont (theme::uiFont (18.0f));
        // An empty name gives empty text here, leaving just the tinted disc.
        g.drawText (name.substring (0, 1), inner, juce::Justification::centred, true);
    }

    g.setColour (theme::palette::textPrimary);
    g.setFont (theme::uiFont (11.5f));
    g.drawText (name, nameArea, juce::Justification::centredLeft, true);
}

juce::Image builtInPortraitImage (const juce::String& name)
{
    if (name == "Clone")
    {
        static const juce::Image clone = makeClonePortrait();
        return clone;
    }
    if (name == "Choir Builder")
    {
        static const juce::Image choir = makeChoirBuilderPortrait();
        return choir;
    }
    return {};
}
} // namespace qorm
