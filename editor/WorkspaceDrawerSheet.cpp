/*
 * Paints the drawer's panel in layers: glass backdrop, tint, a faint diagonal sheen, then the
 * dividing lines. The backdrop must come first because the tint is laid over it.
 */
#include "editor/WorkspaceDrawerOverlay.h"

namespace qorm
{
namespace
{
const juce::Colour sheetColour { 0xff20202a };
constexpr juce::uint8 overGlassAlpha = 107;
} // namespace

WorkspaceDrawerOverlay::Sheet::Sheet (WorkspaceDrawerOverlay& owner) : drawer (&owner)
{
    setOpaque (false);
}

void WorkspaceDrawerOverlay::Sheet::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto& glass = drawer->glass;
    WindowsWorkspaceGlass::paintBackdrop (glass, g, *drawer, getBounds());

    // With glass the tint is about 42% opaque (107 of 255) so the backdrop shows; otherwise the
    // fill must be solid, or whatever lies behind this non-opaque sheet would show through.
    g.fillAll (sheetColour.withAlpha (glass != nullptr && glass->isAvailable() ? overGlassAlpha : (juce::uint8) 255));
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 6), 0.0f, 0.0f,
                                             juce::Colours::white.withAlpha ((juce::uint8) 0), (float) w, (float) h / 2.0f,
                                             false));
    g.fillAll();

    g.setColour (workspaceTheme::palette::outline);
    g.fillRect (0, 70, w, 1);
    g.fillRect (0, h - 61, w, 1);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 36));
    g.fillRect (0, 0, 1, h);
}
} // namespace qorm
