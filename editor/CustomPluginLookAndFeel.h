#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm
{
// The editor's own look-and-feel, which its tooltips take. Placeholder until the
// tooltip look-and-feel issue draws them: JUCE's dark scheme.
class CustomPluginLookAndFeel : public juce::LookAndFeel_V4
{
};
} // namespace qorm
