#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>

namespace qorm::webBridge
{
// JUCE's Linux web view carries every resource from the program to its browser child
// as a JSON array of numbers, built, written and waited for on the message thread: a
// megabyte holds that thread a third of a second, a ten-minute result for the page
// twenty seconds, and the array takes some twenty bytes of memory per byte served.
// On Linux a view can serve its resources through this channel instead: a local
// socket of the program's own, answered off the message thread, the bytes as they are.
// The browser child takes over the view's resource scheme before JUCE registers it,
// once the program has said the child is its own and the view's; any other child keeps
// JUCE's road. Elsewhere nothing changes.

// A resource's bytes, made on the channel's own thread.
using ResourceRead = std::function<std::optional<juce::WebBrowserComponent::Resource>()>;

// What a view serves: called on the message thread, as JUCE calls its provider, it
// decides and returns the read, which runs on the channel's thread (it may not touch
// what only the message thread may).
using DeferredResourceProvider = std::function<ResourceRead (const juce::String& path)>;

// A view's place on the channel, from just before its browser child starts for as
// long as it serves. Message thread.
class PageResourceRoute
{
public:
    // Call before the web view is made: its browser child, started in the view's
    // constructor, is the one this route serves. allowedOrigin is the view's.
    PageResourceRoute (DeferredResourceProvider provider, const juce::String& allowedOrigin);
    // Serves nothing more; a request under way is answered "not found".
    ~PageResourceRoute();

    // Call once the web view is made: no later child is taken for this route.
    void viewMade();

    // True when the view's browser child asked for the route (so it serves through it).
    bool isTakenByBrowserChild() const;

    struct Entry;

private:
    std::shared_ptr<Entry> entry;

    JUCE_DECLARE_NON_COPYABLE (PageResourceRoute)
};

// In a browser child of ours, at static initialisation: asks the program whether this
// child's view serves through the channel and, if so, takes over the "juce" scheme on
// WebKit's default context before JUCE's child registers its own. True when it did.
bool takeResourceSchemeInBrowserChild();
} // namespace qorm::webBridge
