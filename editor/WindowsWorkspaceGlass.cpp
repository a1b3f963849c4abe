/*
 * Copies the parent window's pixels behind a component, shrinks and blurs them, and paints the
 * result tinted as a frosted background. attach makes the glass and takes the first capture;
 * later, setCaptureArea compares the target's size and scale with those of the last capture and
 * starts a short timer, whose callback captures again and repaints. paintBackdrop only draws the
 * stored image, so painting never reads the screen. The image covers the target's whole client
 * area, which lets a child pick out its own part by offset alone.
 */
#include "editor/WindowsWorkspaceGlass.h"

#include "editor/WorkspaceTheme.h"

#include <algorithm>

namespace qorm
{
namespace detail
{
namespace
{
constexpr int blurRadius = 12;
constexpr int blurWindow = 2 * blurRadius + 1;
constexpr int blurPasses = 3;
const juce::Colour backdropTint { 0x7a20202a };

// One pass of the sliding box along count pixels spaced stride apart.
void boxBlurLine (const std::uint32_t* in, std::uint32_t* out, int count, int stride)
{
    // Positions past either end repeat the edge pixel, so the window always holds 25 samples, even
    // on a line shorter than that.
    const auto at = [&] (int i) { return in[(size_t) std::clamp (i, 0, count - 1) * (size_t) stride]; };
    std::uint32_t r = 0, g = 0, b = 0;
    // Fills the sums for the window centred on pixel 0; the loop below then only adds one pixel
    // and drops one per step.
    for (int i = -blurRadius; i <= blurRadius; ++i)
    {
        const auto p = at (i);
        r += (p >> 16) & 0xff;
        g += (p >> 8) & 0xff;
        b += p & 0xff;
    }
    for (int i = 0; i < count; ++i)
    {
        // Adding 12 before dividing by 25 rounds to nearest: a sum of 37 gives 1, 38 gives 2. The
        // largest sum, 25 * 255 = 6375, gives 255, so no channel spills into the next.
        out[(size_t) i * (size_t) stride] = 0xff000000u
                                          | (((r + blurRadius) / blurWindow) << 16)
                                          | (((g + blurRadius) / blurWindow) << 8)
                                          | ((b + blurRadius) / blurWindow);
        // The dropped pixel lies behind the one just written, so in and out must be separate
        // buffers.
        const auto add = at (i + blurRadius + 1), drop = at (i - blurRadius);
        // The difference may wrap below zero in unsigned arithmetic, but the updated sum still
        // comes out right because the true sum is never negative.
        r += ((add >> 16) & 0xff) - ((drop >> 16) & 0xff);
        g += ((add >> 8) & 0xff) - ((drop >> 8) & 0xff);
        b += (add & 0xff) - (drop & 0xff);
    }
}

double captureScale (int clientWidth, int clientHeight)
{
    // A 1280 x 640 area gives 0.25, hence a 320 x 160 capture; the cap of 1.0 leaves smaller areas
    // at their own size.
    return std::min ((double) WindowsWorkspaceGlass::maxCaptureSide / std::max (clientWidth, clientHeight), 1.0);
}

bool overlaps (const WindowRect& a, const WindowRect& b)
{
    // The comparisons are strict, so windows that merely share an edge do not overlap, and neither
    // does an empty one.
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0
        && a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}
} // namespace

juce::Point<int> glassCaptureSize (int clientWidth, int clientHeight)
{
    const auto s = captureScale (clientWidth, clientHeight);
    // A very thin area would round to nothing: 2000 x 2 scales to 320 x 0.32, which is raised to
    // 320 x 1.
    return { std::max (juce::roundToInt (clientWidth * s), 1), std::max (juce::roundToInt (clientHeight * s), 1) };
}

void blurGlassPixels (std::vector<std::uint32_t>& pixels, int width, int height)
{
    if (width <= 0 || height <= 0 || pixels.size() < (size_t) width * (size_t) height)
        return;
    std::vector<std::uint32_t> across (pixels.size());
    for (int pass = 0; pass < blurPasses; ++pass)
    {
        for (int y = 0; y < height; ++y)
            boxBlurLine (pixels.data() + (size_t) y * (size_t) width, across.data() + (size_t) y * (size_t) width, width, 1);
        // Columns are lines with a stride of one row. Writing them back into pixels puts each
        // pass's result where the next pass, or the caller, reads it.
        for (int x = 0; x < width; ++x)
            boxBlurLine (across.data() + x, pixels.data() + x, height, width);
    }
}

WindowsWorkspaceGlass::WindowsWorkspaceGlass (juce::Component& t) : target (&t) {}

WindowsWorkspaceGlass::~WindowsWorkspaceGlass()
{
    stopTimer();
}

bool WindowsWorkspaceGlass::isAvailable() const
{
    return target != nullptr && target->getPeer() != nullptr && image.isValid();
}

void WindowsWorkspaceGlass::refresh()
{
    auto* t = target.getComponent();
    auto* peer = t != nullptr ? t->getPeer() : nullptr;
    if (peer == nullptr)
        return;

    if (isWindowsTransparencyEnabled())
    {
        // A failed capture keeps the last good backdrop.
        if (auto captured = captureParentBackdrop (*t); captured.isValid())
            image = captured;
    }
    else
    {
        // Dropping the image makes isAvailable false, so paintBackdrop draws nothing while
        // transparency is off.
        image = {};
    }

    // Recorded even after a failed capture, so further layouts at this size and scale do not ask
    // for another.
    capturedWidth = pendingWidth = t->getWidth();
    capturedHeight = pendingHeight = t->getHeight();
    capturedScale = pendingScale = peer->getPlatformScaleFactor();
}

void WindowsWorkspaceGlass::setCaptureArea (juce::Rectangle<int> area)
{
    // Stored before the early returns, so a capture already waiting repaints the newest area.
    captureArea = area;
    auto* t = target.getComponent();
    auto* peer = t != nullptr ? t->getPeer() : nullptr;
    if (peer == nullptr)
        return;

    const auto w = t->getWidth(), h = t->getHeight();
    const auto scale = peer->getPlatformScaleFactor();
    if (w == capturedWidth && h == capturedHeight && scale == capturedScale)
    {
        stopTimer();
        return;
    }
    // Restarting on every layout of a running resize would never capture.
    if (w == pendingWidth && h == pendingHeight && scale == pendingScale)
        return;

    // A different size or scale restarts the 80 ms wait, so the capture comes once the changes
    // pause.
    pendingWidth = w;
    pendingHeight = h;
    pendingScale = scale;
    startTimer (recaptureDelayMs);
}

void WindowsWorkspaceGlass::timerCallback()
{
    // Timers repeat until stopped; this one is meant to fire once per wait.
    stopTimer();
    refresh();
    if (auto* t = target.getComponent())
        t->repaint (captureArea.getIntersection (t->getLocalBounds()));
}

juce::Image WindowsWorkspaceGlass::captureParentBackdrop (const juce::Component& target)
{
    auto* peer = target.getPeer();
    if (peer == nullptr)
        return {};

    auto& system = glassWindowSystem();
    const auto child = peer->getNativeHandle();
    if (child == nullptr || ! system.isLayered (child))
        return {};
    const auto parent = system.parentOf (child);
    if (parent == nullptr || ! system.belongsToThisProcess (parent))
        return {};

    const auto client = system.clientOnScreen (child);
    const auto frame = system.windowArea (parent);
    if (! client || ! frame || client->width <= 0 || client->height <= 0)
        return {};

    // The part of the client area inside the parent's frame, in screen coordinates; the rest has
    // no parent pixels to copy.
    WindowRect visible;
    visible.x = std::max (client->x, frame->x);
    visible.y = std::max (client->y, frame->y);
    visible.width = std::min (frame->right(), client->right()) - visible.x;
    visible.height = std::min (frame->bottom(), client->bottom()) - visible.y;
    if (visible.width <= 0 || visible.height <= 0 || ! isAreaUncovered (parent, visible))
        return {};

    const auto size = glassCaptureSize (client->width, client->height);
    const auto s = captureScale (client->width, client->height);
    const int w = size.x, h = size.y;

    // Sized for the whole client area and prefilled with the theme background, which remains
    // wherever the parent does not reach.
    std::vector<std::uint32_t> pixels ((size_t) w * (size_t) h, workspaceTheme::palette::background.getARGB());
    WindowRect destination;
    // With a client 640 wide at x = 100 and a parent starting at x = 260, the scale is 0.5: the
    // copy lands at 80 and is 240 wide, ending exactly at 320.
    destination.x = juce::roundToInt ((visible.x - client->x) * s);
    destination.y = juce::roundToInt ((visible.y - client->y) * s);
    // Offset and size are rounded separately, so together they could pass the bitmap's edge; the
    // outer min cuts that off.
    destination.width = std::min (std::max (juce::roundToInt (visible.width * s), 1), w - destination.x);
    destination.height = std::min (std::max (juce::roundToInt (visible.height * s), 1), h - destination.y);
    // The source is relative to the parent window's own corner, not to the screen.
    const WindowRect source { visible.x - frame->x, visible.y - frame->y, visible.width, visible.height };
    if (! system.stretchWindowPixels (parent, source, pixels.data(), w, h, destination))
        return {};

    // A window that is not drawn yet (or not drawable) copies as pure black.
    if (std::all_of (pixels.begin(), pixels.end(), [] (std::uint32_t p) { return (p & 0xffffffu) == 0; }))
        return {};

    // This also sets every alpha to opaque, so the alpha left by the copy does not reach the
    // image.
    blurGlassPixels (pixels, w, h);

    juce::Image result (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    juce::Image::BitmapData data (result, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            data.setPixelColour (x, y, juce::Colour (pixels[(size_t) y * (size_t) w + (size_t) x]));
    return result;
}

bool WindowsWorkspaceGlass::isAreaUncovered (NativeWindow parent, WindowRect area)
{
    auto& system = glassWindowSystem();
    const auto root = system.rootOf (parent);
    if (root == nullptr || ! system.isVisible (root) || system.isMinimised (root))
        return false;

    // Walks up the stacking order from the top-level window. Hidden, minimised and cloaked windows
    // cannot cover anything; for the others a partial overlap is enough to refuse, as their pixels
    // could end up in the copy.
    for (auto above = system.windowAbove (root); above != nullptr; above = system.windowAbove (above))
    {
        if (! system.isVisible (above) || system.isMinimised (above) || system.isCloaked (above))
            continue;
        if (const auto rect = system.windowArea (above); rect && overlaps (*rect, area))
            return false;
    }
    return true;
}
} // namespace detail

namespace WindowsWorkspaceGlass
{
bool attach (Slot& slot, juce::Component& target)
{
    // Emptied first, so a failed attach leaves no earlier glass behind.
    slot.reset();
    if (! isWindowsTransparencyEnabled())
        return false;

    auto glass = std::make_unique<detail::WindowsWorkspaceGlass> (target);
    glass->refresh();
    if (! glass->isAvailable())
        return false;
    slot = std::move (glass);
    return true;
}

void paintBackdrop (const Slot& slot, juce::Graphics& g, const juce::Component& target, juce::Rectangle<int> area)
{
    if (slot == nullptr || ! slot->isAvailable() || slot->getTarget() != &target)
        return;

    juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (1.0f);
    // The origin here is the child's corner. For a child at (40, 10) the full-size backdrop starts
    // at (-40, -10), so the child shows the section behind it and neighbouring children line up.
    g.drawImage (slot->getImage(),
                 juce::Rectangle<int> (-area.getX(), -area.getY(), target.getWidth(), target.getHeight()).toFloat(),
                 juce::RectanglePlacement::stretchToFit);
    g.setColour (detail::backdropTint);
    g.fillAll();
}
} // namespace WindowsWorkspaceGlass
} // namespace qorm
