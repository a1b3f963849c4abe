#pragma once

#include "workspace/WorkspacePageChannel.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>
#include <vector>

namespace qorm::test
{
// Stands in for the page of one of our web views, so page work is tested without a
// browser. It calls the native functions and event listeners that the view registered,
// read from its options (a call passes JUCE's call listeners first, as in the browser),
// fetches through its resource route, and records what the view sends to its page, in
// place of the browser. As a tap it also passes every message on to the browser, for
// the cases that run against a real page. Message thread; it may outlive the view.
//
// Any view with the page-channel seam serves: a component with getOptions(),
// setPageChannel (channel) and browserChannel().
class WorkspacePageDouble final : public WorkspacePageChannel
{
public:
    enum class Mode { replaceBrowser, tapBrowser };
    enum class Form { visibleOnly, script };

    struct Event
    {
        juce::String name;
        juce::var payload;
        Form form = Form::script;
        bool delivered = true;   // false: visible-only while the view was hidden
    };

    struct Received
    {
        juce::String name;
        juce::Array<juce::var> arguments;
    };

    // What the double needs of its view, each part safe to use once the view is gone.
    struct ViewHooks
    {
        juce::Component::SafePointer<juce::Component> component;
        juce::WebBrowserComponent::Options options;
        std::function<void (WorkspacePageChannel*)> setChannel;
        std::function<WorkspacePageChannel*()> browser;   // null once the view is gone

        template <typename View>
        static ViewHooks of (View& view)
        {
            const juce::Component::SafePointer<View> safe (&view);
            return { &view, view.getOptions(),
                     [safe] (WorkspacePageChannel* channel)
                     {
                         if (safe != nullptr)
                             safe->setPageChannel (channel);
                     },
                     [safe]() -> WorkspacePageChannel* { return safe != nullptr ? &safe->browserChannel() : nullptr; } };
        }
    };

    template <typename View>
    explicit WorkspacePageDouble (View& view, Mode mode = Mode::replaceBrowser)
        : WorkspacePageDouble (ViewHooks::of (view), mode)
    {
    }
    WorkspacePageDouble (ViewHooks hooks, Mode mode);
    ~WorkspacePageDouble() override;

    //==========================================================================
    // Page to native.
    juce::StringArray nativeFunctionNames() const;
    juce::StringArray eventListenerNames() const;   // registration order; JUCE's call event left out
    std::vector<std::pair<juce::String, juce::var>> initialisationData() const;
    juce::var initialisationValue (const juce::String& name) const;

    // The answer when the function completed before returning; nothing when it has not
    // (yet), or when the name is unknown or the call was dropped.
    std::optional<juce::var> call (const juce::String& function, const juce::Array<juce::var>& args = {});

    // The same for answers that come later: the completion gets the answer whenever it
    // comes. False when the name is unknown or the call was dropped.
    bool call (const juce::String& function, const juce::Array<juce::var>& args,
               std::function<void (const juce::var& answer)> completion);

    // Returns how many listeners received the event.
    int emit (const juce::String& event, const juce::var& payload);

    std::optional<juce::WebBrowserComponent::Resource> fetch (const juce::String& path) const;

    //==========================================================================
    // Native to page, in the order sent; a script's events in the script's order.
    std::vector<Event> events() const;
    std::vector<Event> eventsNamed (const juce::String& name) const;
    juce::StringArray navigations() const;
    juce::StringArray scripts() const;
    const std::vector<Received>& received() const noexcept { return inbound; }
    void clear();

    // The events "emitByBackend" calls in a script carry (name, parsed payload).
    static std::vector<std::pair<juce::String, juce::var>> eventsInScript (const juce::String& script);

    //==========================================================================
    void navigate (const juce::String& url) override;
    void runScript (const juce::String& script) override;
    void emitEvent (const juce::Identifier& name, const juce::var& payload, bool onlyWhenShowing) override;
    void pageMessage (const juce::String& name, const juce::Array<juce::var>& arguments) override;

private:
    struct Sent
    {
        enum class Kind { navigation, script, event } kind;
        juce::String text;   // the address, the script or the event name
        Event event;
    };

    const juce::WebBrowserComponent::Options& options() const;
    juce::StringArray textsSent (Sent::Kind kind) const;
    WorkspacePageChannel* tappedBrowser() const;

    const ViewHooks view;
    const Mode mode;
    std::vector<Sent> log;
    std::vector<Received> inbound;
};
} // namespace qorm::test
