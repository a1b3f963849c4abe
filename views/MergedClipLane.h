#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace qorm
{
// Clips too narrow for a waveform or any decoration, painted together: their bodies
// and outlines go into one image per lane, composited column by column in model order
// as the clips drawn one by one would be, so a lane of a thousand clips costs one image
// instead of two thousand rounded shapes. The corners of a clip this narrow round off
// less than a pixel; the image draws them square. Message thread only.
class MergedClipLane
{
public:
    // A clip is merged at most this many pixels wide: below it its waveform area is empty.
    static constexpr float maxClipWidth = 4.0f;

    // Starts a lane whose clips share this top and height.
    void begin (float top, float height);
    bool holds (float top, float height) const noexcept;
    bool isEmpty() const noexcept { return clips.empty(); }
    // What the clips cover, their outlines included.
    juce::Rectangle<float> bounds() const noexcept;

    // A clip's rectangle (x, top, width, height) as the timeline places it.
    void add (juce::Rectangle<float> clip);

    // Memory one painter's lanes share between paints.
    struct Scratch
    {
        std::vector<float> row;   // premultiplied red, green, blue, alpha per column
        juce::Image image;
    };

    // Draws the lane within area (the graphics clip bounds) and empties it. body fills
    // the inside of each clip's rounded rectangle inset by half a pixel; outline is its
    // 1-pixel stroke.
    void paint (juce::Graphics&, juce::Rectangle<int> area, juce::Colour body, juce::Colour outline, Scratch&);

private:
    struct Span
    {
        float left, right;
    };

    float top = 0.0f, height = 0.0f;
    float left = 0.0f, right = 0.0f;
    std::vector<Span> clips;
};
} // namespace qorm
