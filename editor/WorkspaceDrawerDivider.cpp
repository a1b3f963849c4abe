/*
 * Fills its bounds with the theme's outline colour as a separating line.
 */
#include "editor/WorkspaceDrawerOverlay.h"

namespace qorm
{
void WorkspaceDrawerOverlay::Divider::paint (juce::Graphics& g)
{
    g.fillAll (workspaceTheme::palette::outline);
}
} // namespace qorm
