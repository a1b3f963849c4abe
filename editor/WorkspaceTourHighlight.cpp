/*
 * Draws a single rounded outline in the accent colour and leaves the inside unpainted.
 */
#include "editor/WorkspaceTourHighlight.h"

#include "editor/WorkspaceTheme.h"

namespace qorm
{
WorkspaceTourHighlight::WorkspaceTourHighlight()
{
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
}

void WorkspaceTourHighlight::paint (juce::Graphics& g)
{
    g.setColour (workspaceTheme::palette::accent);
    // With a 1.5 px inset, the 2 px stroke stays inside the bounds.
    g.drawRoundedRectangle (1.5f, 1.5f, (float) juce::jmax (getWidth() - 3, 0), (float) juce::jmax (getHeight() - 3, 0),
                            10.0f, 2.0f);
}
} // namespace qorm
