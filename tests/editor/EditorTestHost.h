#pragma once

#include "editor/AudioPluginAudioProcessorEditor.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempHome.h"
#include "tests/support/gui/BrowserChild.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <memory>

namespace qorm::test
{
// A processor with an editor that comes and goes, the way a host opens and closes the
// window. The browser child runs as a standalone program's would.
struct EditorHost
{
    using Wrapper = juce::AudioProcessor::WrapperType;

    explicit EditorHost (Wrapper wrapper = Wrapper::wrapperType_VST3)
        : processor (makeProcessor (wrapper))
    {
    }

    ~EditorHost() { close(); }

    AudioPluginAudioProcessorEditor& open()
    {
        ScopedStandaloneBrowserChild standaloneChild;
        editor.reset (static_cast<AudioPluginAudioProcessorEditor*> (processor->createEditor()));
        if (auto* page = editor->getWorkspace())
            loadStartAtOpen = page->pageLifecycle().loadStartMs;
        firstLoadSeen = false;
        return *editor;
    }

    void close() { editor.reset(); }

    // The account an editor opened afterwards is signed in to.
    void signIn (const juce::String& token = "token-1")
    {
        processor->setAccessToken (token);
        processor->setAccountSession (token, "singer");
    }

    // What the page does once it has shown itself (its handshake is a later issue's).
    void presentPage (bool announcesReuse)
    {
        auto& page = editor->getWorkspace()->pageLifecycle();
        // The browser's own first load comes first: it would take the presentation back.
        if (! firstLoadSeen)
            test::pumpMessagesUntil ([&] { return page.loadStartMs != loadStartAtOpen; }, 15000);
        firstLoadSeen = true;
        page.readyAccepted();
        page.presentationAccepted();
        page.editorReuse = announcesReuse;
        editor->updateWorkspaceAccess();
        // The editor reveals the page from a posted step, once it has restored the drawer.
        test::pumpMessagesUntil ([this] { return editor->isWorkspaceRevealed(); }, 1000);
    }

    // A presented page in a library view, with the native timeline strip under it. The
    // page's watchdog is stopped: no real page answers it.
    void showTimelineStrip()
    {
        editor->getWorkspace()->stopTimer();
        auto& clip = processor->getClipState();
        auto presentation = std::make_unique<juce::DynamicObject>();
        presentation->setProperty ("clipId", clip.clipId());
        presentation->setProperty ("view", "discover");
        clip.setPresentation (juce::var (presentation.release()));
        presentPage (false);
    }

    TempHome home;
    double loadStartAtOpen = 0.0;
    bool firstLoadSeen = false;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor;
};
} // namespace qorm::test
