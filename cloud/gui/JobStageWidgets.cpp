#include "cloud/gui/JobStageWidgets.h"

namespace qorm
{
void setCaptionIfChanged (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() == text)
        return;

    button.setButtonText (text);
    button.repaint();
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
