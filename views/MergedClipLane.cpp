#include "views/MergedClipLane.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qorm
{
namespace
{
// JUCE rounds a rectangle's corners with quarter ellipses, each axis held to half the
// side; a stroke runs half its width either side of that outline.
constexpr float cornerSize = 4.0f;

// Rows through the rounded ends are integrated over this many strips; below and above
// them every row is the same and is made once.
constexpr int strips = 8;

// How much of the pixel [p, p + 1) the span [from, to) covers.
float coverage (float from, float to, float p) noexcept
{
    return std::clamp (std::min (to, p + 1.0f) - std::max (from, p), 0.0f, 1.0f);
}

struct Premultiplied
{
    explicit Premultiplied (juce::Colour c)
        : alpha (c.getFloatAlpha()),
          red (c.getFloatRed() * alpha),
          green (c.getFloatGreen() * alpha),
          blue (c.getFloatBlue() * alpha)
    {
    }

    // Source-over of this colour at coverage c onto one column of the row.
    void over (float* column, float c) const noexcept
    {
        if (! (c > 0.0f))
            return;
        const auto keep = 1.0f - alpha * c;
        column[0] = red * c + column[0] * keep;
        column[1] = green * c + column[1] * keep;
        column[2] = blue * c + column[2] * keep;
        column[3] = alpha * c + column[3] * keep;
    }

    float alpha, red, green, blue;
};

juce::uint8 toByte (float v) noexcept { return (juce::uint8) std::clamp ((int) std::lround (v * 255.0f), 0, 255); }

// One of the three outlines of a clip's lane (the body, the stroke's outer and inner
// edge) as it crosses one pixel row: the strips of the row inside it, each with how far
// the rounded ends pull its sides in, as a share of the corner's width.
struct RowShape
{
    void place (float shapeTop, float shapeBottom, float cornerHeight, float row)
    {
        top = shapeTop;
        bottom = shapeBottom;
        const auto from = std::max (row, shapeTop), to = std::min (row + 1.0f, shapeBottom);
        count = to > from ? strips : 0;
        weight = (to - from) / (float) strips;
        straight = true;
        for (int k = 0; k < count; ++k)
        {
            const auto y = from + ((float) k + 0.5f) * (to - from) / (float) strips;
            const auto into = cornerHeight > 0.0f ? std::max (shapeTop + cornerHeight - y, y - (shapeBottom - cornerHeight)) / cornerHeight
                                                  : 0.0f;
            pull[(size_t) k] = into > 0.0f ? 1.0f - std::sqrt (std::max (1.0f - into * into, 0.0f)) : 0.0f;
            straight = straight && pull[(size_t) k] == 0.0f;
        }
    }

    // The share of pixel x inside the outline from left to right with corners cornerWidth wide.
    // The row lies wholly inside the outline, clear of its rounded ends.
    bool isWhole() const noexcept { return straight && count == strips && weight * (float) strips == 1.0f; }

    float cover (float left, float right, float cornerWidth, float x) const noexcept
    {
        if (count == 0 || right <= left)
            return 0.0f;
        if (straight || cornerWidth <= 0.0f)
            return coverage (left, right, x) * weight * (float) count;
        auto sum = 0.0f;
        for (int k = 0; k < count; ++k)
        {
            const auto in = cornerWidth * pull[(size_t) k];
            sum += coverage (left + in, right - in, x);
        }
        return sum * weight;
    }

    float top = 0.0f, bottom = 0.0f, weight = 0.0f;
    int count = 0;
    bool straight = true;
    std::array<float, strips> pull {};
};
} // namespace

void MergedClipLane::begin (float laneTop, float laneHeight)
{
    top = laneTop;
    height = laneHeight;
    clips.clear();
}

bool MergedClipLane::holds (float laneTop, float laneHeight) const noexcept
{
    return laneTop == top && laneHeight == height;
}

juce::Rectangle<float> MergedClipLane::bounds() const noexcept
{
    if (clips.empty())
        return {};
    return juce::Rectangle<float>::leftTopRightBottom (left, top, right, top + height);
}

void MergedClipLane::add (juce::Rectangle<float> clip)
{
    if (clips.empty())
    {
        left = clip.getX();
        right = clip.getRight();
    }
    left = std::min (left, clip.getX());
    right = std::max (right, clip.getRight());
    clips.push_back ({ clip.getX(), clip.getRight() });
}

void MergedClipLane::paint (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour bodyColour, juce::Colour outlineColour,
                            Scratch& scratch)
{
    // The body is the rounded rectangle (x + 0.5, top + 1, w - 1, height - 2); its
    // stroke, 1 pixel wide, lies between that outline grown and shrunk by half a pixel.
    const auto bodyTop = top + 1.0f, bodyBottom = top + height - 1.0f;
    const auto bodyCornerHeight = std::min (cornerSize, (bodyBottom - bodyTop) * 0.5f);

    const auto shown = area.getIntersection (juce::Rectangle<int>::leftTopRightBottom (
        (int) std::floor (left), (int) std::floor (bodyTop - 0.5f), (int) std::ceil (right), (int) std::ceil (bodyBottom + 0.5f)));
    std::vector<Span> spans;
    spans.swap (clips);
    if (shown.isEmpty() || spans.empty())
        return;

    auto& image = scratch.image;
    auto& row = scratch.row;
    const auto width = shown.getWidth(), rows = shown.getHeight();
    if (image.isNull() || image.getWidth() < width || image.getHeight() < rows)
        image = juce::Image (juce::Image::ARGB, std::max (width, image.isNull() ? 0 : image.getWidth()),
                             std::max (rows, image.isNull() ? 0 : image.getHeight()), false, juce::SoftwareImageType());
    row.resize ((size_t) width * 4);

    const Premultiplied body (bodyColour), outline (outlineColour);
    const auto x0 = shown.getX();
    juce::Image::BitmapData pixels (image, 0, 0, width, rows, juce::Image::BitmapData::writeOnly);
    RowShape bodyRow, outerRow, innerRow;
    // Rows between the rounded ends are all alike: the first of them, at row
    // straightFrom, serves them all.
    auto straightFrom = -1, straightTo = -1;
    for (int r = 0; r < rows; ++r)
    {
        const auto y = (float) (shown.getY() + r);
        bodyRow.place (bodyTop, bodyBottom, bodyCornerHeight, y);
        outerRow.place (bodyTop - 0.5f, bodyBottom + 0.5f, bodyCornerHeight + 0.5f, y);
        innerRow.place (bodyTop + 0.5f, bodyBottom - 0.5f, std::max (bodyCornerHeight - 0.5f, 0.0f), y);

        const auto straight = bodyRow.isWhole() && outerRow.isWhole() && innerRow.isWhole();
        if (straight && straightFrom >= 0 && straightTo == r)
        {
            straightTo = r + 1;
            continue;
        }
        if (straight && straightFrom < 0)
        {
            straightFrom = r;
            straightTo = r + 1;
        }

        std::fill (row.begin(), row.end(), 0.0f);
        for (const auto& s : spans)
        {
            const auto bodyLeft = s.left + 0.5f, bodyRight = s.right - 0.5f;
            const auto cornerWidth = std::min (cornerSize, (bodyRight - bodyLeft) * 0.5f);
            const auto from = std::max ((int) std::floor (s.left), x0);
            const auto to = std::min ((int) std::ceil (s.right), x0 + width);
            for (int x = from; x < to; ++x)
            {
                const auto p = (float) x;
                auto* column = row.data() + (size_t) (x - x0) * 4;
                body.over (column, bodyRow.cover (bodyLeft, bodyRight, cornerWidth, p));
                const auto outer = outerRow.cover (s.left, s.right, cornerWidth + 0.5f, p);
                const auto inner = innerRow.cover (bodyLeft + 0.5f, bodyRight - 0.5f, std::max (cornerWidth - 0.5f, 0.0f), p);
                outline.over (column, std::max (outer - inner, 0.0f));
            }
        }
        auto* line = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (r));
        for (int x = 0; x < width; ++x)
        {
            const auto* c = row.data() + (size_t) x * 4;
            const auto a = toByte (c[3]);
            line[x] = juce::PixelARGB (a, std::min (toByte (c[0]), a), std::min (toByte (c[1]), a), std::min (toByte (c[2]), a));
        }
    }

    // Images are drawn at the current colour's opacity. The rows of the rounded ends go
    // as images; the straight middle as one rectangle per run of like columns, which
    // the renderer fills far faster than it blends an image.
    g.setColour (juce::Colours::black);
    const auto drawRows = [&] (int from, int to) {
        if (to > from)
            g.drawImageAt (image.getClippedImage ({ 0, from, width, to - from }), x0, shown.getY() + from);
    };
    if (straightFrom < 0)
    {
        drawRows (0, rows);
        return;
    }
    drawRows (0, straightFrom);
    drawRows (straightTo, rows);
    const auto* line = reinterpret_cast<const juce::PixelARGB*> (pixels.getLinePointer (straightFrom));
    for (int x = 0; x < width;)
    {
        auto end = x + 1;
        while (end < width && line[end].getNativeARGB() == line[x].getNativeARGB())
            ++end;
        if (line[x].getAlpha() > 0)
        {
            auto colour = line[x];
            colour.unpremultiply();
            g.setColour (juce::Colour (colour));
            g.fillRect (x0 + x, shown.getY() + straightFrom, end - x, straightTo - straightFrom);
        }
        x = end;
    }
}
} // namespace qorm
