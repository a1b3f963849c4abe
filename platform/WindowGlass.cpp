/*
 * Gives callers one window system to ask: an injected one if set, else a built-in one that knows
 * no windows. The transparency check goes through the same choice, so a fake changes its answer
 * too.
 */
#include "platform/WindowGlass.h"

#include <atomic>

namespace qorm
{
namespace
{
class NoGlassWindowSystem final : public GlassWindowSystem
{
public:
    bool isHighContrastOn() override { return false; }
    // Zero rather than nothing, because isWindowsTransparencyEnabled takes an unreadable setting
    // as on.
    std::optional<std::uint32_t> readTransparencySetting() override { return 0u; }

    bool isLayered (NativeWindow) override { return false; }
    NativeWindow parentOf (NativeWindow) override { return nullptr; }
    bool belongsToThisProcess (NativeWindow) override { return false; }
    std::optional<WindowRect> clientOnScreen (NativeWindow) override { return std::nullopt; }
    std::optional<WindowRect> windowArea (NativeWindow) override { return std::nullopt; }

    NativeWindow rootOf (NativeWindow) override { return nullptr; }
    NativeWindow windowAbove (NativeWindow) override { return nullptr; }
    bool isVisible (NativeWindow) override { return false; }
    bool isMinimised (NativeWindow) override { return false; }
    bool isCloaked (NativeWindow) override { return false; }

    bool stretchWindowPixels (NativeWindow, WindowRect, std::uint32_t*, int, int, WindowRect) override { return false; }
};

// Not owned: an injected system must outlive its use, including references already handed out.
std::atomic<GlassWindowSystem*> injectedSystem { nullptr };
} // namespace

GlassWindowSystem& glassWindowSystem()
{
    if (auto* injected = injectedSystem.load())
        return *injected;
    static NoGlassWindowSystem platformSystem;
    return platformSystem;
}

bool isWindowsTransparencyEnabled()
{
    auto& system = glassWindowSystem();
    if (system.isHighContrastOn())
        return false;
    const auto setting = system.readTransparencySetting();
    // Nothing or 1 gives true, 0 gives false.
    return ! setting.has_value() || *setting != 0;
}

namespace detail
{
void setGlassWindowSystem (GlassWindowSystem* system) noexcept
{
    // Affects later calls of glassWindowSystem; a reference obtained earlier still points to the
    // previous system.
    injectedSystem.store (system);
}
} // namespace detail
} // namespace qorm
