#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Voice demos of the page's library played through the host (the "DAW preview").
// Placeholder until the library preview is built: every request is ignored without a
// reply, as requests are while no preview route is on, and there is no state to send.
template <typename View>
struct LibraryPreviewBridge
{
    static void receiveLibraryPreview (View& view, const juce::var& request) { juce::ignoreUnused (view, request); }
    static void emitState (View& view, const juce::String& error) { juce::ignoreUnused (view, error); }
    static void stop (View& view) { juce::ignoreUnused (view); }
};
} // namespace qorm
