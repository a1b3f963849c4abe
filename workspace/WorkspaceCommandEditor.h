#pragma once

#include "core/gui/WorkspacePortraitCache.h"
#include "workspace/WorkspaceStateEditor.h"

#include <functional>
#include <optional>

namespace qorm
{
// What the workspace command dispatcher reaches of the editor besides what the state
// document reads: its notice, its native controls and the editor operations that
// commands hand work to. The editor implements it; tests record the calls. Message
// thread only.
class WorkspaceCommandEditor : public WorkspaceStateEditor
{
public:
    //==========================================================================
    // The editor's dispatcher state.
    virtual void setWorkspaceNotice (const juce::String& notice) = 0;
    // The source audio revision that names the page's source audio resource.
    virtual void advanceResourceSerial() noexcept = 0;

    //==========================================================================
    // Native controls. The sliders notify their listeners synchronously, so the
    // parameter changes they make fall inside the command's undoable edit.
    virtual void setTransposeSliderValue (double semitones) = 0;
    virtual void setTimingSliderValue (double timing) = 0;
    // Without notification.
    virtual void setVoiceLabelText (const juce::String& text) = 0;
    virtual void setClipPanelOpen (bool open, bool updateVisualizer) = 0;
    virtual void updateRecordButton() = 0;
    virtual void updateWorkspaceTimelineLayout() = 0;
    // The Process button's click action, run at once.
    virtual void clickProcessButton() = 0;

    // The clip visualizer.
    virtual void setClipSelected (bool selected) = 0;
    virtual void refreshClipVisualizer() = 0;   // forced
    virtual void requestRemoveClip (const juce::String& clipId) = 0;
    // None removes the limit.
    virtual void setClipDurationLimit (std::optional<int> maximumSeconds) = 0;

    //==========================================================================
    // Work that commands hand on.
    virtual void locateCloneReference() = 0;
    virtual void receiveCloneReference (const juce::var& payload) = 0;
    virtual void receiveAudioImport (const juce::var& payload) = 0;
    virtual void requestWorkspaceProcessing (int scenario, bool confirmed) = 0;
    virtual void loadStoredClip (const juce::String& clipId, const juce::String& jobId) = 0;
    virtual void loadStandaloneAudioFile (const juce::File& file) = 0;
    // A standalone take with both of its flags off and no start position.
    virtual void beginStandaloneRecording() = 0;
    // Asks the public or the personal model display for the checked query; the page gets
    // its answer, and a change notice when a cached page changes, while this editor
    // stays signed in with the token it asked with.
    virtual void requestModelDisplay (bool personal, const juce::String& requestId, const juce::String& documentId,
                                      const juce::var& query, bool refresh) = 0;
    // Saves the favourite for the signed-in account; the requesting page gets the reply.
    virtual void requestModelFavorite (const juce::String& requestId, const juce::String& documentId, juce::int64 modelId,
                                       bool favorite) = 0;
    // A support session (or, with session false, the form in payload) for the page's
    // presented document; answered by the page's support result.
    virtual void requestSupport (bool session, const juce::String& requestId, const juce::String& documentId,
                                 const juce::var& payload) = 0;
    // The account's release-preview document (showPreviews void or a bool that sets the
    // choice), answered to the page as a model display.
    virtual void requestReleasePreviews (const juce::String& requestId, const juce::String& documentId,
                                         const juce::var& showPreviews) = 0;
    // Sign-in page in front, with keyboard focus.
    virtual void showLoginUi() = 0;
    // True when the clip's Clone reference is on the service now; otherwise the
    // continuation runs later, on the message thread, once it is.
    using Continuation = std::function<void (WorkspaceCommandEditor&)>;
    virtual bool ensureWorkspaceCloneReference (const juce::var& reference, Continuation continuation) = 0;
    virtual void publishWorkspaceState() = 0;   // forced
    // The page's clip selection, when the page exists.
    virtual void publishClipSelection (bool open, bool reset, const juce::String& historyJobId) = 0;
    // The JSON text of everything a job of the current clip would be made from.
    virtual juce::String makeClipRecipe() const = 0;

    //==========================================================================
    // The page's preferences, links and drawer. The dispatcher stores the preferences
    // it names; the window size stores itself.
    virtual void setAdvancedMode (bool on) = 0;
    virtual void setReduceMotion (bool on) = 0;   // the clip visualizer's switch
    virtual void setWarnBeforeOverdub (bool on) = 0;
    virtual void setUiScale (int sizeId) = 0;
    // Clears the update notice and hands the choice to the update client; of quick
    // changes, only the last one's outcome is shown.
    virtual void saveAutomaticUpdates (bool enabled) = 0;
    // The user's browser, through the editor's link opener; whether it opened.
    virtual bool openInBrowser (const juce::URL& url) = 0;
    virtual void openDrawer (bool withoutAnimation) = 0;

    //==========================================================================
    // The account screens and the sign-in controls. The requests take the page's whole
    // command, whose checks are theirs.
    using WorkspaceStateEditor::requestAccountProfile;
    using WorkspaceStateEditor::requestPrivateVoices;
    virtual void requestAccountLiveTicket (const juce::var& command) = 0;
    virtual void requestAccountProfile (bool save, const juce::var& payload) = 0;
    virtual void requestAudioRecovery (bool change, const juce::var& command) = 0;
    virtual void requestPrivateVoices (bool change, const juce::var& command) = 0;
    virtual void requestAccountTransactions (const juce::String& filter, const juce::String& cursor, bool refresh) = 0;
    virtual void accountConnectionCommand (const juce::String& action, const juce::var& payload) = 0;
    // The account read again now, or once more after the refresh that runs.
    virtual void accountChanged() = 0;
    virtual bool isAccountRefreshRunning() const = 0;
    virtual void refreshAccountInfo() = 0;
    virtual void signOut() = 0;

    //==========================================================================
    // Playback, results and the standalone session's pages.
    virtual void requestRemoveBacking() = 0;   // the clip visualizer's, with its prompt
    virtual void requestJobHistory (const juce::String& cursor, bool merge) = 0;
    // A job's result written where the user chooses, downloaded into the cloud clips
    // folder, or dragged out as a file.
    virtual void exportWorkspaceJobResult (const juce::String& jobId) = 0;
    virtual void downloadWorkspaceJobResult (const juce::String& jobId, bool automatic) = 0;
    virtual void dragWorkspaceJobResult (const juce::String& jobId) = 0;
    // The cloud vocal preview of the page's whole request.
    virtual void generateVocalPreview (const juce::var& request) = 0;
    virtual void openAudioSettings() = 0;      // the drawer's audio settings page

    // The clip card's result portrait: the URL it came from (empty when none was asked
    // for) and the name it shows. An empty url keeps the URL remembered.
    virtual juce::String shownResultPortraitUrl() const = 0;
    virtual juce::String shownResultPortraitName() const = 0;
    virtual void showResultPortrait (const juce::String& name, const juce::Image& image, const juce::String& url) = 0;
    // The completion of one portrait load; it holds the editor weakly, so an image that
    // arrives after the editor closed is dropped.
    virtual WorkspacePortraitCache::Completion portraitLoadCompletion (const juce::String& name, const juce::String& url) = 0;
};
} // namespace qorm
