#pragma once

#include "editor/WorkspaceTheme.h"

#include <functional>

namespace qorm
{
// The clip view's blend slider between the unprocessed ("Original") and processed
// ("Transformed") audio. It reports values and drags only while enabled, except the
// end of a drag, so a drag cut short by disabling still closes its gesture.
class NativeClipPlaybackSelector : public juce::Component
{
public:
    NativeClipPlaybackSelector();
    ~NativeClipPlaybackSelector() override;

    std::function<void (float)> onBlendChange;
    std::function<void (bool)> onDragStateChange;

    // The view sets its tooltip, enablement and value (without notification).
    juce::Slider& getSlider() noexcept { return slider; }

    void paint (juce::Graphics&) override;
    void resized() override;

    // The slider's look: the theme's track whatever the slider style, and a rotary
    // knob of at most 32 pixels.
    class Style : public workspaceTheme::LookAndFeel
    {
    public:
        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                               float sliderPos, float minSliderPos, float maxSliderPos,
                               juce::Slider::SliderStyle, juce::Slider&) override;
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                               float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                               juce::Slider&) override;
    };

    static constexpr int originalLabelWidth = 52, transformedLabelWidth = 78;

private:
    Style style;
    juce::Slider slider;

    JUCE_DECLARE_NON_COPYABLE (NativeClipPlaybackSelector)
};

// The blend as the slider reads it out, as a percentage (0.125 gives "12.5% transformed").
juce::String clipBlendValueText (double blend);
} // namespace qorm
