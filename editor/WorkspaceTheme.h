#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm::workspaceTheme
{
// The native views' colours: fixed, never changed at run time.
namespace palette
{
inline const juce::Colour background  { 0xff111317 };
inline const juce::Colour surface     { 0xff23232d };
inline const juce::Colour outline     { 0xff383a41 };
inline const juce::Colour textPrimary { 0xfff2f3f6 };
inline const juce::Colour textMuted   { 0xffa9aab2 };
inline const juce::Colour accent      { 0xffc0a3f1 };
inline const juce::Colour accentLight { 0xffe0cef5 };
inline const juce::Colour accentPale  { 0xffddd1f5 };
inline const juce::Colour accentMist  { 0xfff4e9ff };
inline const juce::Colour accentDeep  { 0xffbca3e0 };
inline const juce::Colour success     { 0xff8bcca1 };
inline const juce::Colour recordRed   { 0xffbd3045 };
} // namespace palette

// The workspace look of scroll bars, buttons and sliders; everything else is the
// base's dark scheme. Owners keep it as a plain member and clear it from every
// component they gave it to before it goes.
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    LookAndFeel() = default;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;
};

// The embedded Inter faces: the base face (weight 450) and, by the weight rule,
// Medium (500-599), SemiBold (600-699) and Bold (700 and above). Each typeface is
// made once per process, on first use, from any thread.
juce::Typeface::Ptr baseTypeface();
juce::Font uiFont (float height);
juce::Font weightedUiFont (float height, int weight);

// Component properties the theme reads.
inline constexpr const char* buttonVisualHeightProperty = "buttonVisualHeight";
inline constexpr const char* workspaceGlassProperty = "workspaceGlass";
inline constexpr const char* scrollbarThumbHeightProperty = "scrollbarThumbHeight";
inline constexpr const char* compactRotaryLabelProperty = "compactRotaryLabel";

// True when the component has the keyboard focus and no pressed pointer is over
// it, so a click lights no focus ring.
bool showsKeyboardFocus (const juce::Component& component);
juce::Rectangle<float> buttonVisualBounds (const juce::Component& component);
bool usesWorkspaceGlass (const juce::Component& component);

// The layered glass surface. hover and press run 0-1; a negative tintAmount takes
// the default (0.24 selected, 0.07 not).
void drawSurface (juce::Graphics& g, juce::Rectangle<float> r, float radius, juce::Colour tint,
                  bool selected, float hover, float press, bool enabled, bool focusRing, float tintAmount);

void drawHorizontalSliderTrack (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                juce::Slider& slider);
} // namespace qorm::workspaceTheme
