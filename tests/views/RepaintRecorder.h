#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace qorm::test
{
// Records what a component asks to repaint, whole-component requests apart. Set it as
// the component's cached image; the component owns it then.
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++wholeRepaints;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return false;
    }
    void releaseResources() override {}

    int wholeRepaints = 0;
    std::vector<juce::Rectangle<int>> areas;
};
} // namespace qorm::test
