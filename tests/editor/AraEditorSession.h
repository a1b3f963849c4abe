#pragma once

#include "editor/AudioPluginAudioProcessorEditor.h"
#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/TempHome.h"
#include "tests/support/gui/BrowserChild.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <memory>

namespace qorm::test
{
// A one-region song in the in-process ARA host with one editor-view instance on the
// vocal track: the plug-in as a DAW binds it to ARA, before any editor is opened.
struct AraEditorSession
{
    AraEditorSession()
    {
        auto& timeline = document->addMusicalContext ("Song timeline");
        auto& vocals = document->addRegionSequence ("Vocals", timeline);
        auto& take = document->addAudioSource ("Take", makeAraTestTone (2, 48000, 48000.0), 48000.0);
        auto& edit = document->addAudioModification (take, "Take edit");
        verse = &document->addPlaybackRegion (edit, vocals, AraPlacement::of (0.0, 1.0, 0.0), "Verse");
        instance = &document->addInstance (&vocals, ARA::kARAEditorViewRole, "Editor");
    }

    AudioPluginAudioProcessor& processor() { return processorOf (*instance); }

    // The editor as the host opens it; null when it is not the QORM editor.
    std::unique_ptr<juce::AudioProcessorEditor> openEditor()
    {
        ScopedStandaloneBrowserChild standaloneChild;
        return std::unique_ptr<juce::AudioProcessorEditor> (processor().createEditor());
    }

    TempHome home;
    std::unique_ptr<AraTestHost> host = makeInProcessQormHost();
    std::unique_ptr<AraHostDocument> document = host->createDocument ("Song");
    AraHostDocument::PlaybackRegion* verse = nullptr;
    AraHostInstance* instance = nullptr;
};
} // namespace qorm::test
