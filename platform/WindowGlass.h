#pragma once

#include <cstdint>
#include <optional>

namespace qorm
{
// The window-system calls behind the glass backdrop of floating panels. On Windows
// they are the Win32 window, DWM and GDI calls; this build has no compositor whose
// pixels behind a window can be read reliably, so its system reports transparency
// effects off, knows no windows and captures nothing.

using NativeWindow = void*;

struct WindowRect
{
    int x = 0, y = 0, width = 0, height = 0;

    int right() const noexcept { return x + width; }
    int bottom() const noexcept { return y + height; }
};

class GlassWindowSystem
{
public:
    virtual ~GlassWindowSystem() = default;

    virtual bool isHighContrastOn() = 0;
    // The user's "EnableTransparency" value; nothing when it cannot be read.
    virtual std::optional<std::uint32_t> readTransparencySetting() = 0;

    virtual bool isLayered (NativeWindow) = 0;
    virtual NativeWindow parentOf (NativeWindow) = 0;
    virtual bool belongsToThisProcess (NativeWindow) = 0;
    // The client area, placed at its origin on screen.
    virtual std::optional<WindowRect> clientOnScreen (NativeWindow) = 0;
    // The whole window, frame included, on screen.
    virtual std::optional<WindowRect> windowArea (NativeWindow) = 0;

    virtual NativeWindow rootOf (NativeWindow) = 0;
    // The next window above in z-order; null at the top.
    virtual NativeWindow windowAbove (NativeWindow) = 0;
    virtual bool isVisible (NativeWindow) = 0;
    virtual bool isMinimised (NativeWindow) = 0;
    virtual bool isCloaked (NativeWindow) = 0;

    // Copies source (relative to the window's frame) of the window, scaled with
    // halftone filtering, into destination of a top-down width x height buffer of
    // 0xAARRGGBB pixels; false when the copy failed.
    virtual bool stretchWindowPixels (NativeWindow window, WindowRect source, std::uint32_t* pixels,
                                      int width, int height, WindowRect destination) = 0;
};

GlassWindowSystem& glassWindowSystem();

// False with high contrast on or the transparency setting read as 0; true otherwise,
// also when the setting cannot be read.
bool isWindowsTransparencyEnabled();

namespace detail
{
// Tests put a fake in place; null restores the platform's.
void setGlassWindowSystem (GlassWindowSystem* system) noexcept;   // test seam
} // namespace detail
} // namespace qorm
