/*
 * Lays out and wires a slider that blends between two versions of a clip, with a label at each
 * end. The constructor sets the slider's range and starting value before attaching the callbacks,
 * which pass value changes and drags on to whoever set onBlendChange and onDragStateChange. The
 * nested Style draws the slider through the workspace theme and stays attached to it until the
 * destructor runs.
 */
#include "editor/NativeClipPlaybackSelector.h"

#include <cmath>

namespace qorm
{
namespace
{
namespace theme = workspaceTheme;
// Each is the label's width plus a 4 pixel gap: 52 + 4 on the left, 78 + 4 on the right. Change
// them together with the label constants.
constexpr int sliderLeft = 56, sliderRightMargin = 82;
} // namespace

juce::String clipBlendValueText (double blend)
{
    // The stream's default form: up to six significant digits, no trailing zeros.
    return juce::String (blend * 100.0, 0) + "% transformed";
}

NativeClipPlaybackSelector::NativeClipPlaybackSelector()
{
    setTitle ("Clip blend");
    addAndMakeVisible (slider);
    // The slider does not own its look, so style has to outlive this use; the destructor detaches
    // it.
    slider.setLookAndFeel (&style);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // An interval of 0 makes the slider continuous, without steps.
    slider.setRange (0.0, 1.0, 0.0);
    slider.setValue (1.0, juce::dontSendNotification);
    slider.setTitle ("Original to transformed blend");
    slider.setDoubleClickReturnValue (true, 1.0);
    slider.textFromValueFunction = [] (double value) { return clipBlendValueText (value); };

    slider.onValueChange = [this]
    {
        // Values set while the slider is disabled are not reported, even if they are set with
        // notification.
        if (onBlendChange && slider.isEnabled())
            onBlendChange ((float) slider.getValue());
    };
    slider.onDragStart = [this]
    {
        if (onDragStateChange && slider.isEnabled())
            onDragStateChange (true);
    };
    slider.onDragEnd = [this]
    {
        if (onDragStateChange)
            onDragStateChange (false);
    };
}

NativeClipPlaybackSelector::~NativeClipPlaybackSelector()
{
    slider.setLookAndFeel (nullptr);
}

void NativeClipPlaybackSelector::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.setFont (theme::uiFont (12.0f));
    g.setColour (isEnabled() ? theme::palette::textMuted : theme::palette::textMuted.withMultipliedAlpha (0.5f));

    // A component narrower than a label gives that label its whole width, not more.
    const auto original = std::min (w, originalLabelWidth), transformed = std::min (w, transformedLabelWidth);
    g.drawText ("Original", juce::Rectangle<int> (0, 0, original, h), juce::Justification::centredLeft, true);
    g.drawText ("Transformed", juce::Rectangle<int> (w - transformed, 0, transformed, h), juce::Justification::centredRight, true);
}

void NativeClipPlaybackSelector::resized()
{
    // At a width of 300 the slider covers 56 to 218 and the right label starts at 222. Below 138
    // no room is left and the width becomes 0.
    slider.setBounds (sliderLeft, 0, std::max (std::max (getWidth() - sliderLeft, 0) - sliderRightMargin, 0), getHeight());
}

void NativeClipPlaybackSelector::Style::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                                          float sliderPos, float, float, juce::Slider::SliderStyle,
                                                          juce::Slider& slider)
{
    // The style and the minimum and maximum positions are ignored, so any linear style that
    // reaches this method gets the same horizontal track.
    theme::drawHorizontalSliderTrack (g, x, y, width, height, sliderPos, slider);
}

void NativeClipPlaybackSelector::Style::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                          float position, float startAngle, float endAngle,
                                                          juce::Slider& slider)
{
    // The knob is square and centred: an area of 100 by 50 gives k = 32, shifted by 34 and 9,
    // while one of 20 by 50 gives k = 20.
    const auto k = std::min ({ 32, width, height });
    theme::LookAndFeel::drawRotarySlider (g, x + (width - k) / 2, y + (height - k) / 2, k, k, position, startAngle, endAngle, slider);
}
} // namespace qorm
