#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// How the editor's native controls should stand after a state document build, from
// the processor state that build read.
struct WorkspaceNativeControls
{
    bool processEnabled = false;
    bool recordEnabled = false;
    bool visualizerEnabled = false;
    juce::String recordCaption;
    bool recordArmed = false;          // armed and no take recording yet
    bool recordingIndicator = false;
    juce::String statusText;
};

// The editor's preferences and drawer as the document shows them.
struct WorkspaceEditorPreferences
{
    bool advancedMode = false;
    bool reduceMotion = false;
    bool warnBeforeOverdub = true;
    juce::String updateNotice;
    int sizeId = 2;
    bool drawerOpen = false;
};

// What the workspace state document reads of the editor and asks of it: the editor's
// own values, its controls, and the account and catalogue steps that run before the
// keys are written. The editor implements it; the document's later sections grow it
// rather than reaching into the editor. Message thread only.
class WorkspaceStateEditor
{
public:
    virtual ~WorkspaceStateEditor() = default;

    //==========================================================================
    // Values.
    virtual bool isSignedIn() const = 0;
    virtual const juce::String& getAccessToken() const = 0;
    // The account text of the last sign-in through this editor; empty before one.
    virtual juce::String getEditorAccountId() const = 0;
    virtual juce::String getUserName() const = 0;
    virtual int getEditorWidth() const = 0;
    virtual int getEditorHeight() const = 0;
    virtual int timelineHeight() const = 0;
    virtual bool isVisualizerShown() const = 0;
    virtual bool isClipPanelShown() const = 0;
    virtual bool canImportAudio() const = 0;
    virtual bool isMicrophonePermissionGranted() const = 0;
    virtual juce::String workspaceAudioResourceUrl (bool result) const = 0;
    virtual const juce::String& getWorkspaceNotice() const = 0;
    virtual void clearWorkspaceNotice() = 0;
    // Raised each time the file-too-long notice is shown or cleared.
    virtual juce::int64 getNoticeExpiryRevision() const = 0;
    virtual WorkspaceEditorPreferences getPreferences() const = 0;
    virtual juce::int64 currentTimeMs() const = 0;   // milliseconds since 1970
    // The linked-accounts document of the signed-in account, or void.
    virtual juce::var accountConnectionsState() const { return {}; }

    //==========================================================================
    // Steps before the keys: each brings a per-account cache to the given account
    // key (the access token while signed in, else empty).
    virtual void expireFileTooLongNotice() = 0;
    virtual void resetAccountTransactionsForAccount (const juce::String& accountKey) = 0;
    virtual void resetJobHistoryForUser (const juce::String& accountKey) = 0;
    virtual void refreshProcessingAccess (bool force) = 0;
    virtual void resetCloneAccessForAccount (const juce::String& accountKey) = 0;
    virtual void resetAccountProfileForAccount (const juce::String& accountKey) = 0;
    virtual void resetPrivateVoicesForAccount (const juce::String& accountKey) = 0;
    // Whether the current account's documents were asked for since its last reset.
    virtual bool hasRequestedPrivateVoices() const = 0;
    virtual void requestPrivateVoices() = 0;
    virtual bool hasRequestedAccountProfile() const = 0;
    virtual void requestAccountProfile() = 0;
    virtual void refreshWorkspaceCatalog() = 0;
    // Asks the processor for a fresh vocal-preview policy when it is signed in as the editor is.
    virtual void requestVocalPreviewPolicy() = 0;

    //==========================================================================
    // Controls.
    virtual void clearResultPortrait() = 0;
    virtual void applyNativeControls (const WorkspaceNativeControls& controls) = 0;
};
} // namespace qorm
