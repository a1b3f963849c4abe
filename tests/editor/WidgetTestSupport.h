#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm::test
{
// Counts a component's repaint requests, which JUCE routes through the component's
// cached image first; the count starts at 0. While installed the component paints
// nothing, so tests paint a twin (or uninstall it with setCachedComponentImage (nullptr)).
struct RepaintCounter final : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return false; }
    void releaseResources() override {}

    int count = 0;
};

// Installs a counter on the component (which then owns it). The component is made
// visible: JUCE drops repaints of a hidden one.
inline RepaintCounter& countRepaints (juce::Component& component)
{
    component.setVisible (true);
    auto* counter = new RepaintCounter();
    component.setCachedComponentImage (counter);
    counter->count = 0;
    return *counter;
}

// The component drawn into a transparent image of its own size.
inline juce::Image paintedImage (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

inline bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Real pointer input: the component becomes a window of its own and receives the
// events through its peer, the way the window system delivers them. Positions are
// the component's own; each event comes 10 ms after the one before, so two clicks
// in a row make a double-click unless pause() comes between them.
class DesktopPointer
{
public:
    explicit DesktopPointer (juce::Component& c) : component (c)
    {
        component.addToDesktop (0);
        component.setVisible (true);
        pause();
    }

    ~DesktopPointer()
    {
        send ({ -1000.0f, -1000.0f }, {});
        component.removeFromDesktop();
    }

    void move (juce::Point<float> at) { send (at, {}); }
    void press (juce::Point<float> at, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier) { send (at, buttons); }
    void drag (juce::Point<float> to, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier) { send (to, buttons); }
    void release (juce::Point<float> at) { send (at, {}); }
    void click (juce::Point<float> at, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        move (at);
        press (at, buttons);
        release (at);
    }
    void pause() { clock() += 2000; }

private:
    void send (juce::Point<float> at, juce::ModifierKeys buttons)
    {
        if (auto* peer = component.getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                    juce::MouseInputSource::defaultPressure, 0.0f, clock() += 10);
    }

    // One clock for every pointer of the process, so event times never run backwards.
    static juce::int64& clock()
    {
        static juce::int64 now = juce::Time::currentTimeMillis();
        return now;
    }

    juce::Component& component;
};

// Whether the colour reads as the theme's violet accent rather than grey or red.
inline bool looksViolet (juce::Colour c)
{
    return c.getAlpha() > 0 && (int) c.getBlue() - (int) c.getGreen() > 30;
}
} // namespace qorm::test
