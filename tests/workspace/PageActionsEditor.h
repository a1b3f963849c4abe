#pragma once

#include "editor/AudioPluginAudioProcessorEditor.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountService.h"
#include "tests/support/gui/WorkspacePageDouble.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace qorm::test
{
// A real editor on the desktop, signed in to the account stand-in, with its page
// presented through a page double (so every forced publish is one "qormWorkspaceState"
// event) and a link opener that records instead of starting a browser. The stand-in
// is the site too, so the browser's own load of the page ends without a network error.
struct PageActionsEditor
{
    using Wrapper = juce::AudioProcessor::WrapperType;

    // The session key goes to the key file, never to a desktop keyring that could ask
    // for an unlock: the session bus this process sees does not exist.
    struct NoDesktopKeyring
    {
        NoDesktopKeyring() { ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qorm-tests/no-session-bus", 1); }
    };

    explicit PageActionsEditor (Wrapper wrapper = Wrapper::wrapperType_VST3) : host (wrapper)
    {
        service.http().on ("GET", "/", [] (const RecordedRequest&) { return Reply::json (200, "{}"); });
        host.signIn (juce::String (service.account().accessToken));
        open();
    }

    // A new editor over the same processor, the way a host reopens the window.
    AudioPluginAudioProcessorEditor& open()
    {
        page.reset();
        auto& e = host.open();
        auto& view = *e.getWorkspace();
        const auto requestedAt = view.pageLifecycle().loadStartMs;
        EXPECT_TRUE (e.isSignedIn());
        EXPECT_TRUE (pumpMessagesUntil ([this] { return processor().getCreditBalance() > 0; }, 15000)) << "the account answered";
        e.setVisible (true);
        e.addToDesktop (0);   // the page publishes, and the drawer opens, over a shown editor only
        // The browser's start of its load would end the double's presentation: present
        // after it, with no reload of the view's timer while the double stands in.
        if (! e.reusedKeptPageUnchanged())
            pumpMessagesUntil ([&] { return view.pageLifecycle().loadStartMs != requestedAt; }, 15000);
        view.stopTimer();
        host.presentPage (false);
        page = std::make_unique<WorkspacePageDouble> (*e.getWorkspace());
        processor().setServiceReachable (true);
        // The first state build asks for the account's documents, whose answers publish
        // again; the commands of a test come after them.
        e.getWorkspace()->publishWorkspaceState (true);
        pumpMessagesFor (200);
        page->clear();
        e.setLinkOpener ([this] (const juce::URL& url)
        {
            opened.add (url.toString (true));
            return opens;
        });
        return e;
    }

    void send (const juce::String& action, std::initializer_list<std::pair<const char*, juce::var>> fields = {})
    {
        auto command = objectOf ({ { "version", 1 }, { "action", action } });
        for (const auto& [key, value] : fields)
            command.getDynamicObject()->setProperty (key, value);
        editor().handleWorkspaceCommand (command);
    }

    size_t published() const { return page->eventsNamed ("qormWorkspaceState").size(); }
    juce::var lastPublished() const
    {
        const auto states = page->eventsNamed ("qormWorkspaceState");
        return states.empty() ? juce::var() : states.back().payload;
    }

    AudioPluginAudioProcessor& processor() { return *host.processor; }
    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }

    NoDesktopKeyring keyring;
    StandInAccountService service;
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    juce::String site() const { return juce::String (service.baseUrl()); }
    EditorHost host;
    std::unique_ptr<WorkspacePageDouble> page;
    juce::StringArray opened;   // what the link opener was asked to open
    bool opens = true;          // what it answers
};
} // namespace qorm::test
