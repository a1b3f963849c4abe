#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm
{
// The clip view's voice portrait: the image in a disc, or without one a tinted disc
// with the name's first character; then the name beside it.
void drawVoicePortrait (juce::Graphics& g, const juce::String& name, const juce::Image& portrait,
                        juce::Rectangle<int> portraitArea, juce::Rectangle<int> nameArea);

// The portraits of the two built-in voices, "Clone" and "Choir Builder" (exact
// names), 128 x 128, made once per process on first use; null for any other name,
// or for one whose artwork could not be made.
juce::Image builtInPortraitImage (const juce::String& name);
} // namespace qorm
