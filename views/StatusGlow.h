#pragma once

namespace qorm
{
// 1 − (1 − c)^4 with c = elapsed / duration within 0..1.
float easeOutQuart (double elapsed, double duration) noexcept;

// Fade of the clip visualizer's glow while a clip is processed. Plain value, advanced
// once per animation frame; the owner reads glow and visible.
struct StatusGlow
{
    static constexpr double fadeInSeconds = 0.26;
    static constexpr double fadeOutSeconds = 0.22;

    bool initialised = false;
    bool wasActive = false;
    bool wasReduceMotion = false;
    double fadeStart = 0.0;
    float fadeFrom = 0.0f;
    float fadeTarget = 0.0f;
    float glow = 0.0f;
    float visible = 0.0f;   // exactly 0 or 1

    // True when glow or visible changed, so the owner repaints. Off screen or with
    // reduced motion the glow jumps to its target.
    bool advance (double now, bool active, bool showing, bool reduceMotion) noexcept;
};
} // namespace qorm
