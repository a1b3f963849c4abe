#pragma once

#include "editor/AudioPluginAudioProcessorEditor.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/processor/ProcessorTestSupport.h"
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
        page.readyAccepted();
        page.presentationAccepted();
        page.editorReuse = announcesReuse;
        editor->updateWorkspaceAccess();
    }

    TempHome home;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor;
};
} // namespace qorm::test
