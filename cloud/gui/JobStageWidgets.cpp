/*
 * Updates captions and enabled states of controls, skipping the repaint when nothing differs.
 */
#include "cloud/gui/JobStageWidgets.h"

namespace qorm
{
void setCaptionIfChanged (juce::Button& button, const juce::String& text)
{
    // The current caption is read from the button itself, so no second copy can fall out of step.
    detail::storeCaptionIfChanged (button, button.getButtonText(), text, [&button] (const juce::String& t) { button.setButtonText (t); });
}

void setEnabledAndRepaint (juce::Component& component, bool enabled)
{
    if (component.isEnabled() == enabled)
        return;

    component.setEnabled (enabled);

    if (! enabled)
        if (auto* button = dynamic_cast<juce::Button*> (&component))
            button->setState (juce::Button::buttonNormal);

    component.repaint();
}
} // namespace qorm
