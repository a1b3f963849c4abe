#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm
{
// The violet frame around the native clip controls while the page's quick tour points
// at them. It only draws: clicks pass through it and assistive technology skips it.
class WorkspaceTourHighlight : public juce::Component
{
public:
    WorkspaceTourHighlight();

    void paint (juce::Graphics&) override;
};
} // namespace qorm
