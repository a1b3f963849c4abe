/*
 * Stands in for the editor behind the workspace state document, so a test can build that document
 * without opening a window. Getters answer from public fields that the test sets between builds,
 * the preparation calls append to one list in the order they arrive, and the native controls of a
 * build are kept in another. The two request methods also raise the flag that their matching query
 * reads, so a later build sees the request as already made. Timeline height and the audio address
 * are worked out from the real processor instead.
 */
#pragma once

#include "editor/AudioPluginAudioProcessorEditor.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/ProcessorAudioSource.h"
#include "workspace/WorkspaceStateEditor.h"

#include <vector>

namespace qorm::test
{
// The editor as the state document sees it, over a real processor: values set by
// the test, the preparation steps recorded in call order ("name" or "name:key"), and
// the native controls each build applied. No window and no browser. Interface is the
// state document's editor or one that grows it.
template <typename Interface = WorkspaceStateEditor>
class BasicRecordingStateEditor : public Interface
{
public:
    // The base is default constructed, so a type passed as Interface needs a default constructor.
    explicit BasicRecordingStateEditor (AudioPluginAudioProcessor& p) : processor (p) {}

    bool signedIn = true;
    juce::String accessToken { "token-1" }, accountId { "account-1" };
    int width = 1180, height = 760;
    bool visualizerShown = true, clipPanelShown = false, importable = false, microphoneGranted = true;
    juce::String notice, userName { "singer" };
    juce::int64 noticeRevision = 0;
    WorkspaceEditorPreferences preferences;
    juce::int64 nowMs = 1900000000000;   // 2030-03-17
    bool privateVoicesRequested = false, profileRequested = false;

    // Nothing in this class empties this list or appliedControls; a test that wants to look at a
    // second build alone clears them first.
    juce::StringArray calls;
    std::vector<WorkspaceNativeControls> appliedControls;

    bool isSignedIn() const override { return signedIn; }
    const juce::String& getAccessToken() const override { return accessToken; }
    juce::String getEditorAccountId() const override { return accountId; }
    juce::String getUserName() const override { return userName; }
    int getEditorWidth() const override { return width; }
    int getEditorHeight() const override { return height; }
    int timelineHeight() const override { return editorShell::timelineHeight (editorInstanceOf (processor)); }
    bool isVisualizerShown() const override { return visualizerShown; }
    bool isClipPanelShown() const override { return clipPanelShown; }
    bool canImportAudio() const override { return importable; }
    bool isMicrophonePermissionGranted() const override { return microphoneGranted; }
    juce::String workspaceAudioResourceUrl (bool result) const override
    {
        // The qorm:: prefix is needed because this member hides the free function of the same
        // name. The source is made anew per call, so a changed signedIn counts from the next call
        // on.
        return qorm::workspaceAudioResourceUrl (ProcessorAudioSource (processor, signedIn, 1), result);
    }
    const juce::String& getWorkspaceNotice() const override { return notice; }
    // Clearing empties the text without an entry in calls; expireFileTooLongNotice below does the
    // reverse and leaves the text alone.
    void clearWorkspaceNotice() override { notice.clear(); }
    juce::int64 getNoticeExpiryRevision() const override { return noticeRevision; }
    WorkspaceEditorPreferences getPreferences() const override { return preferences; }
    juce::int64 currentTimeMs() const override { return nowMs; }

    void expireFileTooLongNotice() override { calls.add ("expireFileTooLongNotice"); }
    void resetAccountTransactionsForAccount (const juce::String& key) override { calls.add ("resetAccountTransactions:" + key); }
    void resetJobHistoryForUser (const juce::String& key) override { calls.add ("resetJobHistory:" + key); }
    // A forced refresh gets its own spelling so that a test can tell it from a plain one.
    void refreshProcessingAccess (bool force) override { calls.add (force ? "refreshProcessingAccess:force" : "refreshProcessingAccess"); }
    void resetCloneAccessForAccount (const juce::String& key) override { calls.add ("resetCloneAccess:" + key); }
    void resetAccountProfileForAccount (const juce::String& key) override { calls.add ("resetAccountProfile:" + key); }
    void resetPrivateVoicesForAccount (const juce::String& key) override { calls.add ("resetPrivateVoices:" + key); }
    bool hasRequestedPrivateVoices() const override { return privateVoicesRequested; }
    // The flag stays up until the test lowers it: resetPrivateVoicesForAccount records its key and
    // does not touch the flag.
    void requestPrivateVoices() override
    {
        calls.add ("requestPrivateVoices");
        privateVoicesRequested = true;
    }
    bool hasRequestedAccountProfile() const override { return profileRequested; }
    void requestAccountProfile() override
    {
        calls.add ("requestAccountProfile");
        profileRequested = true;
    }
    void refreshWorkspaceCatalog() override { calls.add ("refreshWorkspaceCatalog"); }
    void requestVocalPreviewPolicy() override { calls.add ("requestVocalPreviewPolicy"); }

    void clearResultPortrait() override { calls.add ("clearResultPortrait"); }
    void applyNativeControls (const WorkspaceNativeControls& controls) override { appliedControls.push_back (controls); }

protected:
    // Held by reference and not owned, so the processor must outlive this object.
    AudioPluginAudioProcessor& processor;
};

using RecordingStateEditor = BasicRecordingStateEditor<>;
} // namespace qorm::test
