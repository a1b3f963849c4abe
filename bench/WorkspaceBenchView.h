#pragma once

#include "tests/support/gui/BrowserChild.h"
#include "tests/support/gui/WorkspacePageDouble.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <memory>

namespace qorm::bench
{
inline juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& [name, value] : members)
        object->setProperty (name, value);
    return juce::var (object.release());
}

// A shown view of the benchmark's state document, a page double in place of the
// browser, the timer stopped; its page has announced itself as "bench", so the view
// has sent the state once.
struct ReadyWorkspaceView
{
    static constexpr const char* documentId = "bench";

    juce::var document;
    std::unique_ptr<PluginWorkspaceComponent> view;
    std::unique_ptr<test::WorkspacePageDouble> page;
    juce::Component window;

    explicit ReadyWorkspaceView (juce::var stateDocument) : document (std::move (stateDocument))
    {
        {
            test::ScopedStandaloneBrowserChild standaloneChild;
            view = std::make_unique<PluginWorkspaceComponent> ([this] { return document; }, nullptr, juce::String(),
                                                               nullptr, nullptr, juce::var(), false);
        }
        view->stopTimer();
        page = std::make_unique<test::WorkspacePageDouble> (*view);

        window.setBounds (0, 0, 400, 300);
        view->setBounds (window.getLocalBounds());
        window.addAndMakeVisible (*view);
        window.addToDesktop (0);
        window.setVisible (true);

        const auto roots = objectOf ({ { "portraitRoots", juce::Array<juce::var> { "https://media.qorm.app/p/" } } });
        page->emit ("qormWorkspaceReady", objectOf ({ { "version", 1 }, { "documentId", documentId }, { "mediaConfig", roots } }));
    }
};
} // namespace qorm::bench
