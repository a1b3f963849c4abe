#pragma once

#include "workspace/WorkspaceStateEditor.h"

#include <juce_core/juce_core.h>

namespace qorm
{
class AudioPluginAudioProcessor;

// The processor's activity as one build reads it, each flag once.
struct WorkspaceActivity
{
    bool recording = false;
    bool armed = false;              // waiting for the host to start a take, or asked to
    bool microphonePending = false;
    bool referenceRecording = false;
    bool processing = false;
    int stage = 0;                   // ProcessingStage code, 0 when idle
    bool reachable = false;
    bool sourceAvailable = false;    // false while an ARA clip's source synchronises
    juce::int64 sourceLength = 0;    // samples of source audio held
    bool voiceChosen = false;
    bool replacementPending = false; // a job or transfer waits for the page's answer
    bool usesClipTimeline = false;
    bool boundToAra = false;
};

// The native controls that activity calls for.
WorkspaceNativeControls decideNativeControls (const WorkspaceActivity& activity);

// Builds the workspace state document, the one JSON object from which the page shows
// everything: what this build supports, the clip with its jobs and audio, playback,
// processing and undo state. A new document every time; nothing is cached between
// builds, so the page always sees the editor and its clip as they are. Message thread.
class WorkspaceStateBuilder
{
public:
    WorkspaceStateBuilder (AudioPluginAudioProcessor& processor, WorkspaceStateEditor& editor);

    // Runs the per-account preparation, writes every key in the page's order and then
    // brings the native controls in line with what it read. Built signed in or not:
    // the drawer reads it either way.
    juce::var build();

    // The page's copy: the document while the editor is signed in, void otherwise, so
    // a signed-out editor sends the page nothing.
    juce::var buildForPage();

    // "Standalone", the detected host's description, or empty.
    juce::String dawName() const;

private:
    juce::String accountKey() const;
    void prepare();
    WorkspaceActivity readActivity() const;
    bool isStandaloneNotAra() const;

    juce::var editorLayout() const;

    // The clip, its jobs and its processing.
    juce::var workspaceSection (const juce::var& descriptor, const WorkspaceActivity& activity);
    juce::var jobHistorySection() const;
    juce::var clipSection (const WorkspaceActivity& activity, bool hasResult);
    juce::String sourceRegisterKey (const WorkspaceActivity& activity) const;

    // The account, service, preview, catalogue, limit and session keys; a missing
    // record gives an empty object or void.
    void writeVocalPreview (juce::DynamicObject& d) const;
    void writeClone (juce::DynamicObject& d) const;
    void writeProcessingAccess (juce::DynamicObject& d) const;
    void writeAccountSession (juce::DynamicObject& d) const;
    void writeAccount (juce::DynamicObject& d) const;
    void writeAccountTransactions (juce::DynamicObject& d) const;
    void writeAccountDocuments (juce::DynamicObject& d) const;
    void writeAccountConnections (juce::DynamicObject& d) const;
    void writeFavourites (juce::DynamicObject& d) const;
    void writePrivateVoicesAndCatalog (juce::DynamicObject& d) const;
    void writeNotices (juce::DynamicObject& d) const;
    void writeJobAudition (juce::DynamicObject& d) const;
    void writeLimits (juce::DynamicObject& d, bool recording) const;
    void writeLibraryPreviewRouting (juce::DynamicObject& d) const;
    void writeMasterVolume (juce::DynamicObject& d) const;
    void writeStandaloneSession (juce::DynamicObject& d, const WorkspaceActivity& activity) const;
    void writeCredits (juce::DynamicObject& d) const;
    void writePreferencesAndDrawer (juce::DynamicObject& d) const;

    void prepareVocalPreview (const juce::String& key);

    AudioPluginAudioProcessor& processor;
    WorkspaceStateEditor& editor;
};
} // namespace qorm
