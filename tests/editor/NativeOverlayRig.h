#pragma once

#include "tests/support/MessageLoop.h"
#include "tests/support/gui/ChildWindows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace qorm::test
{
// An editor stand-in inside a window of its own, with the workspace page's stand-in:
// a plain component in a native window of its own over the editor, as the browser's
// view is. Components under test are declared after it, so they go first, as an
// editor's members go before its window.
struct NativeOverlayRig
{
    NativeOverlayRig()
    {
        window.setBounds (100, 100, 640, 400);
        window.addAndMakeVisible (editor);
        editor.setBounds (30, 20, 560, 360);
        window.addToDesktop (0);
        window.setVisible (true);
        page.setBounds (30, 20, 560, 300);
        page.addToDesktop (0, window.getPeer()->getNativeHandle());
        page.setVisible (true);
        pumpMessagesFor (20);
    }

    ~NativeOverlayRig() { page.removeFromDesktop(); }

    // Where a component sits among the window's native children; -1 when it is none of them.
    static int stackIndex (juce::Component& window, juce::Component& c)
    {
        if (window.getPeer() == nullptr || c.getPeer() == nullptr || ! c.isOnDesktop())
            return -1;
        const auto stack = childWindowsBottomToTop (window.getPeer()->getNativeHandle());
        const auto at = std::find (stack.begin(), stack.end(), c.getPeer()->getNativeHandle());
        return at == stack.end() ? -1 : (int) (at - stack.begin());
    }

    int stackIndex (juce::Component& c) { return stackIndex (window, c); }

    struct Page : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::white); }
    };

    // Dark above, and at the bottom a 60-px strip, green on the left half, blue on the right.
    struct Editor : juce::Component
    {
        static constexpr int stripHeight = 60;
        void paint (juce::Graphics& g) override
        {
            ++paints;
            g.fillAll (juce::Colour (0xff202020));
            const auto strip = getLocalBounds().removeFromBottom (stripHeight);
            g.setColour (stripLeft);
            g.fillRect (strip.withWidth (getWidth() / 2));
            g.setColour (stripRight);
            g.fillRect (strip.withTrimmedLeft (getWidth() / 2));
        }
        int paints = 0;
    };
    static inline const juce::Colour stripLeft { 0xff20c040 }, stripRight { 0xff2040c0 };

    juce::Component window;
    Editor editor;
    Page page;
};
} // namespace qorm::test
