#pragma once

#include "tests/support/JsonFixtures.h"
#include "tests/support/gui/WorkspacePageDouble.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <vector>

namespace qorm::test
{
// A workspace view on the test's clock with a page double in place of the browser, a
// state the test sets, and a command handler that records. The test moves the page
// through its handshake with the helpers.
struct WorkspacePageSession
{
    static constexpr const char* documentId = "doc-1";
    static constexpr const char* portraitRoot = "https://media.qorm.app/portraits/";

    double nowMs = 100000.0;
    juce::var state = json (R"({"version": 1, "clip": {"id": "clip-1"}, "jobs": []})");
    std::vector<juce::var> commands;
    std::function<void (const juce::var&)> onCommand;   // runs after recording
    int stateChanges = 0;
    juce::Component window;
    std::unique_ptr<PluginWorkspaceComponent> view;
    std::unique_ptr<WorkspacePageDouble> page;

    explicit WorkspacePageSession (PluginWorkspaceComponent::CatalogProvider catalog = nullptr)
    {
        view = std::make_unique<PluginWorkspaceComponent> ([this] { return state; },
                                                           [this] (const juce::var& command)
                                                           {
                                                               commands.push_back (command);
                                                               if (onCommand != nullptr)
                                                                   onCommand (command);
                                                           },
                                                           juce::String(), nullptr, std::move (catalog), juce::var(), false);
        view->stopTimer();   // the test ticks it
        view->setClock ([this] { return nowMs; });
        page = std::make_unique<WorkspacePageDouble> (*view);
        view->pageStateChanged = [this] { ++stateChanges; };
        view->loadPage();    // a fresh load on the test's clock
    }

    WorkspacePageLifecycle& lifecycle() { return view->pageLifecycle(); }
    juce::String presentationId() { return lifecycle().presentationId; }

    void show()
    {
        window.setBounds (0, 0, 200, 150);
        view->setBounds (window.getLocalBounds());
        window.addAndMakeVisible (*view);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    void tickAt (double t)
    {
        nowMs = t;
        view->timerCallback();
    }

    static juce::var readyMessage (const juce::String& document = documentId)
    {
        return objectOf ({ { "version", 1 },
                           { "documentId", document },
                           { "mediaConfig", objectOf ({ { "portraitRoots", juce::Array<juce::var> { portraitRoot } } }) } });
    }

    juce::var presentedMessage()
    {
        return objectOf ({ { "version", 1 }, { "documentId", lifecycle().documentId }, { "presentationId", presentationId() } });
    }

    // A command of the current page session, with the action's own fields.
    juce::var command (const juce::String& action, std::initializer_list<std::pair<const char*, juce::var>> fields = {})
    {
        auto message = objectOf ({ { "version", 1 }, { "documentId", lifecycle().documentId },
                                   { "presentationId", presentationId() }, { "action", action } });
        for (const auto& [name, value] : fields)
            message.getDynamicObject()->setProperty (name, value);
        return message;
    }

    void ready (const juce::var& message = readyMessage()) { page->emit ("qormWorkspaceReady", message); }
    void present() { page->emit ("qormWorkspacePresented", presentedMessage()); }

    // Shown, ready and presented, with what was sent so far forgotten.
    void presentShown()
    {
        show();
        ready();
        present();
        page->clear();
        commands.clear();
    }

    std::vector<WorkspacePageDouble::Event> statesSent() const { return page->eventsNamed ("qormWorkspaceState"); }
};
} // namespace qorm::test
