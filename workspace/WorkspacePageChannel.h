#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The one place where the workspace view's messages to its page leave (navigations,
// scripts, events in either sending form) and where the page's calls and events are
// seen arriving, just before their handlers run. In the program this is the browser;
// in tests a page double records and answers instead. Message thread.
class WorkspacePageChannel
{
public:
    virtual ~WorkspacePageChannel() = default;

    virtual void navigate (const juce::String& url) = 0;
    virtual void runScript (const juce::String& script) = 0;

    // onlyWhenShowing: the visible-only form, dropped while the view is hidden; otherwise
    // the script form, sent whether or not the view is visible.
    virtual void emitEvent (const juce::Identifier& name, const juce::var& payload, bool onlyWhenShowing) = 0;

    // A native call or an event of the page, by its registered name, with its arguments
    // (an event's payload is its one argument).
    virtual void pageMessage (const juce::String& name, const juce::Array<juce::var>& arguments)
    {
        juce::ignoreUnused (name, arguments);
    }
};
} // namespace qorm
