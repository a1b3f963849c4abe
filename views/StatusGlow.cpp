#include "views/StatusGlow.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
float easeOutQuart (double elapsed, double duration) noexcept
{
    auto c = elapsed / duration;
    // A broken clock or an empty duration ends the fade instead of freezing it.
    c = std::isnan (c) ? 1.0 : std::clamp (c, 0.0, 1.0);
    const auto rest = 1.0 - c;
    return (float) (1.0 - rest * rest * rest * rest);
}

bool StatusGlow::advance (double now, bool active, bool showing, bool reduceMotion) noexcept
{
    const auto target = active ? 1.0f : 0.0f;
    const auto oldGlow = glow, oldVisible = visible;
    if (! initialised)
    {
        glow = fadeFrom = fadeTarget = target;
        fadeStart = now;
        initialised = true;
    }
    if (active != wasActive || reduceMotion != wasReduceMotion)
    {
        fadeStart = now;
        fadeFrom = glow;
        fadeTarget = target;
    }
    wasActive = active;
    wasReduceMotion = reduceMotion;

    if (showing && ! reduceMotion)
    {
        const auto duration = active ? fadeInSeconds : fadeOutSeconds;
        const auto eased = easeOutQuart (now - fadeStart, duration);
        // Land on the target exactly: float rounding could leave a glow of 0.9999999.
        glow = eased >= 1.0f ? fadeTarget : fadeFrom + (fadeTarget - fadeFrom) * eased;
        visible = active || glow > 0.0f ? 1.0f : 0.0f;
    }
    else
    {
        glow = visible = target;
    }
    return glow != oldGlow || visible != oldVisible;
}
} // namespace qorm
