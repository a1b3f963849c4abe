#pragma once

#include "platform/WindowGlass.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qorm
{
namespace detail
{
// A frosted backdrop for a component in its own layered child window over the
// editor: a small blurred copy of the parent window's pixels behind it, taken only
// while nothing covers them. Re-captured on size or scale changes, after a pause.
class WindowsWorkspaceGlass : public juce::Timer
{
public:
    explicit WindowsWorkspaceGlass (juce::Component& target);
    ~WindowsWorkspaceGlass() override;

    bool isAvailable() const;
    void setCaptureArea (juce::Rectangle<int> area);
    void refresh();
    void timerCallback() override;

    const juce::Image& getImage() const noexcept { return image; }
    const juce::Component* getTarget() const noexcept { return target.getComponent(); }

    static juce::Image captureParentBackdrop (const juce::Component& target);
    static bool isAreaUncovered (NativeWindow parent, WindowRect area);

    static constexpr int maxCaptureSide = 320;
    static constexpr int recaptureDelayMs = 80;

private:
    juce::Rectangle<int> captureArea;
    juce::Component::SafePointer<juce::Component> target;
    juce::Image image;
    int capturedWidth = 0, capturedHeight = 0;
    int pendingWidth = 0, pendingHeight = 0;
    double capturedScale = 0.0, pendingScale = 0.0;
};

// The bitmap size of a capture of a cw x ch client area: at most maxCaptureSide on
// the longer side, never scaled up.
juce::Point<int> glassCaptureSize (int clientWidth, int clientHeight);

// Three passes of a 25-pixel box blur, across then down, on 0xAARRGGBB pixels;
// alpha comes out opaque.
void blurGlassPixels (std::vector<std::uint32_t>& pixels, int width, int height);
} // namespace detail

namespace WindowsWorkspaceGlass
{
using Slot = std::unique_ptr<detail::WindowsWorkspaceGlass>;

// Replaces whatever the slot holds with a glass for target, kept only when its first
// capture gave an image.
bool attach (Slot& slot, juce::Component& target);

// Paints the part of target's backdrop that lies behind area (a child's place in
// target), tinted; nothing unless the slot holds an available glass for target.
void paintBackdrop (const Slot& slot, juce::Graphics& g, const juce::Component& target, juce::Rectangle<int> area);
} // namespace WindowsWorkspaceGlass
} // namespace qorm
