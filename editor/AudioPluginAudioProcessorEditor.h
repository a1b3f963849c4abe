#pragma once

#include "account/LiveTicket.h"
#include "catalog/RequestClock.h"
#include "account/SignInState.h"
#include "account/gui/AccountConnections.h"
#include "account/gui/AccountViews.h"
#include "account/gui/LoginComponent.h"
#include "cloud/JobWorkerHost.h"
#include "core/gui/PageResourceChannel.h"
#include "editor/CustomPluginLookAndFeel.h"
#include "editor/DeferredWebView.h"
#include "editor/EditorShellRules.h"
#include "editor/ModernButtonAnimated.h"
#include "editor/ModernDropdownMenu.h"
#include "editor/NativeRecordButton.h"
#include "editor/StandaloneOverdubWarningDialog.h"
#include "editor/WorkspaceConnectionOverlay.h"
#include "editor/WorkspaceDrawerOverlay.h"
#include "editor/WorkspacePageState.h"
#include "editor/WorkspaceTheme.h"
#include "editor/WorkspaceTimelineTransition.h"
#include "editor/WorkspaceTourHighlight.h"
#include "processor/ImportedClip.h"
#include "standalone/MonitoringDevices.h"
#include "views/AudioVisualizerComponent.h"
#include "workspace/BridgeFileTransfer.h"
#include "workspace/WorkspaceCommandDispatcher.h"
#include "workspace/WorkspaceCommandEditor.h"
#include "workspace/WorkspaceResultPrefetch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qorm
{
class AudioPluginAudioProcessor;
class PluginWorkspaceComponent;
class PrivateTemporaryFile;

// The one editor window of the plug-ins and the standalone program. It takes over
// the workspace page that the processor kept while no editor was open, when nothing
// that page depends on changed; on closing it saves its state and hands the page
// back. Everything here runs on the message thread.
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor,
                                        public juce::Button::Listener,
                                        public juce::Timer,
                                        public juce::AudioProcessorEditorARAExtension,
                                        private SignInView,
                                        private WorkspaceCommandEditor,
                                        private JobEditorView
{
public:
    using ScaleOption = editorShell::ScaleOption;
    // Defined in their own files, so that the panels can hold them.
    using ModernButtonAnimated = qorm::ModernButtonAnimated;
    using ModernDropdownMenu = qorm::ModernDropdownMenu;
    // The classic panels and the record controls (ClassicPanels.h); the bottom panel's
    // middle and right-hand columns (MiddleGroup.h, SliderGroup.h).
    class TopPanel;
    class MainPanel;
    class BottomPanel;
    class ButtonGroup;
    class RecordButtonAnimated;
    class MiddleGroup;
    class SliderGroup;

    explicit AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor);
    ~AudioPluginAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void timerCallback() override;

    // Shared with every EditorHandle; false from the first moment of destruction.
    const std::shared_ptr<std::atomic<bool>>& getAliveFlag() const noexcept { return aliveFlag; }

    //==========================================================================
    // Scale and size limits.
    void setUiScale (int sizeIdToApply) override;
    void updateSizeLimits();
    ScaleOption scaleOptionFor (int id) const;   // test seam
    int timelineHeight() const override;
    int getSizeId() const noexcept { return sizeId; }
    const std::vector<ScaleOption>& getScaleOptions() const noexcept { return scaleOptions; }

    //==========================================================================
    // Sign-in state (AudioPluginAudioProcessorEditorSignIn.cpp); the decisions are
    // SignInState's.
    bool isSignedIn() const override { return signInState->isSignedIn(); }
    void showLoginUi() override;
    void enterSignedInState (const juce::String& userName, const juce::String& accessToken, const juce::String& accountId);
    void doUpdateAccountInfo (bool clearJobStatus) { signInState->doUpdateAccountInfo (clearJobStatus); }
    // The job worker's form: its refresh after a delivered result.
    void doUpdateAccountInfo (bool, bool) override { doUpdateAccountInfo (false); }
    void signOut() override { signInState->signOut(); }
    SignInState& getSignInState() noexcept { return *signInState; }   // test seam
    juce::TextButton& getCreditsButton() noexcept { return creditsButton; }   // test seam
    ModernButtonAnimated& getProcessButton() noexcept;
    ModernButtonAnimated& getLibraryButton() noexcept;
    MiddleGroup& getMiddleGroup() noexcept;
    SliderGroup& getSliderGroup() noexcept;   // test seam
    juce::Label& getVoiceLabel() noexcept { return voiceLabel; }   // test seam
    // Makes the clip view visible again, as the voice library closes.
    void showVisualizer();
    bool isVoiceLibraryLoaded() const noexcept { return voiceLibraryLoaded; }   // test seam
    juce::Slider& getTransposeSlider() noexcept { return transposeSlider; }   // test seam
    juce::Slider& getTimingSlider() noexcept { return timingSlider; }   // test seam
    // Set once a service check for the voice library succeeded; kept for the editor's life.
    bool isServiceHealthChecked() const noexcept { return healthCheckPassed; }   // test seam
    const WorkspaceConnectionOverlay& getConnectionOverlay() const noexcept { return connectionOverlay; }   // test seam
    WorkspaceConnectionOverlay& getConnectionOverlay() noexcept { return connectionOverlay; }   // test seam
    NimbrelWebComponent& getVoiceLibraryView() { return voiceLibraryView.get(); }   // test seam
    // The slow timer's clock, in milliseconds of the high-resolution counter; empty
    // restores that counter.
    void setTimerClock (std::function<double()> clock);   // test seam
    // Arms the processor's capture for the host's next playback, once the audio thread
    // has let go of the previous take.
    void armCapture();

    //==========================================================================
    // The sign-in page's requests (AudioPluginAudioProcessorEditorWorkspaceSignIn.cpp).
    // Their state is the processor's, so a reopened editor shows it.
    using LoginSuccess = std::function<void (juce::String accessToken, juce::String accountId, juce::StringArray models)>;
    using LoginFailure = std::function<void (juce::String message)>;
    void requestWorkspaceLogin (const juce::String& userName, const juce::String& password,
                                LoginSuccess onSuccess, LoginFailure onFailure);
    void submitWorkspaceAccountForm (const juce::var& form);
    juce::var workspaceAuthState() const;
    void storeWorkspacePresentation (const juce::var& presentation);
    // The transport showLoginUi gives the page: requestWorkspaceLogin while this editor
    // lives; afterwards both callbacks are released uncalled.
    LoginComponent::SignInTransport workspaceLoginTransport();

    //==========================================================================
    // The workspace page's state (…EditorPageState.cpp): what stands in front of the
    // page, the native timeline strip and its fade, the drawer kept while the page is away.
    bool isTimelineShown() const;
    bool wantsTimelineStrip() const;   // test seam
    bool isWorkspaceRevealed() const noexcept { return workspaceRevealed; }   // test seam
    juce::String makeWorkspaceSnapshot() const;
    void updateWorkspaceVisibility() override;
    void updateWorkspaceAccess() { updateWorkspaceVisibility(); }   // the editor shell's name
    void updateWorkspaceTimelineLayout() override;
    // The page's viewport is ready: the strip's fade starts now, or ends with finishNow.
    void settleTimelineTransition (bool finishNow);
    // One frame of the strip's fade, at the editor's clock (timerClock).
    void advanceTimelineFade (double nowMs);
    bool isTimelineFading() const noexcept { return transitionAnimator != nullptr; }   // test seam
    const WorkspaceTimelineTransition& getTimelineTransition() const noexcept { return timelineTransition; }   // test seam
    const WorkspaceTourHighlight& getTourHighlight() const noexcept { return tourHighlight; }   // test seam
    const juce::String& getOverlayCaption() const noexcept { return overlayCaption; }   // test seam
    void setClipPanelOpen (bool open, bool updateVisualizer) override;
    // Stops an armed or running capture and returns the record controls to unarmed.
    void updateRecordButton() override;
    // A take began: the record button shows it.
    void showTakeRunning();
    // The workspace shows a library page (discover, personal or history) with nothing
    // over it and nothing running, so getQORM's own keys may act.
    bool isLibraryViewOpen() const;
    // The standalone record request: the record button's, or the R key's with useCue.
    void confirmRecordReplacement (bool useCue);
    // A fresh state document, signed in or not; the page's provider sends the page
    // one only while signed in.
    juce::var buildWorkspaceState();
    // Every command of the page and of the native Cancel job and record controls.
    void handleWorkspaceCommand (const juce::var& command);
    PluginWorkspaceComponent* getWorkspace() const noexcept { return workspace.get(); }
    bool reusedKeptPageUnchanged() const noexcept { return keptPageReusedUnchanged; }   // test seam

    const juce::String& getWorkspaceNotice() const noexcept override { return workspaceNotice; }
    void setWorkspaceNotice (const juce::String& notice) override { workspaceNotice = notice; }
    bool isAudioImportRunning() const noexcept { return audioImportName.isNotEmpty(); }
    void setAudioImportRunning (const juce::String& name) { audioImportName = name; }

    // The page's audio resources. Every flow that replaces the clip's audio advances
    // the serial, so the page's old addresses stop serving.
    juce::String workspaceAudioResourceUrl (bool result) const override;
    std::optional<juce::WebBrowserComponent::Resource> provideWorkspaceResource (const juce::String& path) const;
    // The same, deferred: decided here on the message thread, read where it is called.
    webBridge::ResourceRead prepareWorkspaceResource (const juce::String& path) const;
    void advanceResourceSerial() noexcept override { ++resourceSerial; }

    WorkspaceDrawerOverlay& getDrawer() noexcept { return drawer; }   // test seam
    AudioVisualizerComponent& getVisualizer() noexcept { return visualizer; }
    ButtonGroup& getRecordControls() noexcept;
    TopPanel& getTopPanel() noexcept { return *topPanel; }
    MainPanel& getMainPanel() noexcept { return *mainPanel; }   // test seam
    BottomPanel& getBottomPanel() noexcept { return *bottomPanel; }   // test seam
    // Starts (on) or stops getQORM's microphone monitoring; confirmed once the user
    // agreed to use headphones, else the prompt asks first.
    void requestStandaloneMonitoring (bool on, bool confirmed);
    juce::Label& getStatusLabel() noexcept { return statusLabel; }   // test seam
    LoginComponent* getLoginComponent() const noexcept { return loginComponent.get(); }
    editorShell::SizeLimits getSizeLimits() const   // test seam
    {
        return { sizeLimits.getMinimumWidth(), sizeLimits.getMinimumHeight(), sizeLimits.getMaximumWidth(), sizeLimits.getMaximumHeight() };
    }
    bool isAdvancedMode() const noexcept { return advancedMode; }   // test seam
    bool warnsBeforeOverdub() const noexcept { return warnBeforeOverdub; }   // test seam

    //==========================================================================
    // Background requests and their results (EditorResultMessage.h).
    AudioPluginAudioProcessor& getProcessor() const noexcept { return audioProcessor; }
    const juce::String& getAccessToken() const noexcept override { return signInState->getAccessToken(); }
    // One page of the account's processing history; merge keeps the pages loaded so far.
    void requestJobHistory (const juce::String& cursor, bool merge) override;
    // Binds the processor's account requests to the key; another key than the history's
    // owner also empties the history and raises its generation.
    void resetJobHistoryForUser (const juce::String& accountKey) override;
    // Opens a page of the service's web site in the user's browser through linkOpener;
    // false, and nothing opened, for any other address.
    bool openSiteAddress (const juce::String& address);   // test seam
    // The same for an address made as a URL: passed on as it is, since parsing its
    // text again would escape the "=" of a fragment.
    bool openSiteAddress (const juce::URL& url);
    // Empty restores the user's default browser.
    void setLinkOpener (std::function<bool (const juce::URL&)> opener);   // test seam
    // Saves the automatic-downloads choice and calls the completion, from any thread,
    // with whether it was saved; empty restores the update client's.
    using AutomaticDownloadsSaver = std::function<void (bool enabled, std::function<void (bool saved)> completion)>;
    void setAutomaticDownloadsSaver (AutomaticDownloadsSaver saver);   // test seam
    const juce::String& getUpdateNotice() const noexcept { return updateNotice; }   // test seam

    // The account documents the processor keeps (…EditorAccountDocuments.cpp). Reads
    // (change false) or sets the cloud audio recovery choice from the page's command
    // {"enabled", "expectedRevision"}.
    void requestAudioRecovery (bool change, const juce::var& command) override;
    // Reads (save false) or saves the profile from the page's {"artistName", "photo", "requestId"}.
    void requestAccountProfile (bool save, const juce::var& payload) override;
    // Reads (change false) or changes the account's private voices from the page's whole
    // command. A "share" command holds the account password, which goes into the
    // request body alone: nothing keeps the command.
    void requestPrivateVoices (bool change, const juce::var& command) override;
    // One page of the payment history; a page already held loads again only on refresh.
    void requestAccountTransactions (const juce::String& filter, const juce::String& cursor, bool refresh) override;
    // POSTs the ledger body in a pool job and calls the completion from that job.
    void requestAccountPaymentsPage (const juce::var& body, std::function<void (int status, const juce::var& reply)> completion);

    // Linked accounts and the live ticket (…EditorAccountConnections.cpp). The page's
    // seven connection actions, with the command's payload.
    void accountConnectionCommand (const juce::String& action, const juce::var& payload) override;
    AccountConnections* getAccountConnections() const noexcept { return accountConnections.get(); }   // test seam
    // "accountLiveConnect": answered once, to the presented document that asked.
    void requestAccountLiveTicket (const juce::var& command) override;
    const LiveTicketThrottle& getLiveTicketThrottle() const noexcept { return liveTicket; }   // test seam
    // Milliseconds on a monotonic clock; empty restores the high-resolution counter.
    void setLiveTicketClock (std::function<double()> clock) { liveTicketClock = std::move (clock); }   // test seam
    // Milliseconds since 1970 for the file-too-long notice; empty restores the system clock.
    void setNoticeClock (std::function<double()> clock) { noticeClock = std::move (clock); }   // test seam
    // Shows a file-too-long notice in the editor and the processor; it expires by itself.
    void showFileTooLongNotice (const juce::String& notice);
    double getFileTooLongDeadline() const noexcept { return fileTooLongDeadlineMs; }   // test seam

    // Audio files (…EditorAudioFiles.cpp), getQORM only. A file chosen or dropped becomes
    // the newest clip, or the backing track; false with the reason in error, which the
    // editor has shown already.
    bool loadAudioFile (const juce::File& file, bool asBacking, juce::String& error);
    // The page's file, in parts ("importAudio…" actions); its end loads it as a clip.
    void receiveAudioImport (const juce::var& payload) override;
    // A file that becomes the newest clip, with its length and clip-count notices.
    void loadStandaloneAudioFile (const juce::File& file) override;

    // The catalogue side's requests (…EditorCloneRequests.cpp). The account's personal
    // voices, and its processing access (at most every 30 s unless forced).
    void refreshWorkspaceCatalog() override;
    void refreshProcessingAccess (bool force) override;
    // Clone access is read again for the signed-in account; a changed account first
    // clears the record.
    void refreshCloneAccess() override;
    void resetCloneAccessForAccount (const juce::String& accountKey) override;
    // The page's "cloneReference…" transfer of a reference recording; its end starts
    // the check, local save and upload.
    void receiveCloneReference (const juce::var& payload) override;
    // Opens the chooser for the current clip's saved reference; a second request
    // replaces the chooser still open.
    void locateCloneReference() override;
    // True when the saved reference can be used now (the continuation is released);
    // false when the user must locate it, or when it is being uploaded again: then the
    // continuation runs once, on this editor, when the upload holds and the clip and
    // its recipe are still those of the request.
    using EditorContinuation = std::function<void (AudioPluginAudioProcessorEditor&)>;
    bool ensureCloneReference (const juce::var& reference, EditorContinuation continuation);
    bool ensureWorkspaceCloneReference (const juce::var& reference, Continuation continuation) override;
    void publishWorkspaceState() override;
    void publishClipSelection (bool open, bool reset, const juce::String& historyJobId) override;
    // Shows the chooser and reports the file picked (a file that does not exist: cancelled).
    using ReferenceChooserOpener = std::function<void (juce::FileChooser&, std::function<void (const juce::File&)>)>;
    void setReferenceChooserOpener (ReferenceChooserOpener opener) { referenceChooserOpener = std::move (opener); }   // test seam
    juce::FileChooser* getReferenceChooser() const noexcept { return referenceChooser.get(); }   // test seam

    //==========================================================================
    // Exports, downloads and drags of results (…EditorExports.cpp, …EditorDownloads.cpp).
    // Each export proposes a file in Documents and writes the chosen WAV; its
    // confirmation becomes the notice.
    void exportWorkspaceJobResult (const juce::String& jobId) override;
    void exportWorkspaceResult();
    void exportStandaloneTimeline();
    void exportWorkspaceOriginal();
    void showStandaloneExportMenu();
    // The voice's first 100 characters (a missing or empty voice: "QORM") and the suffix,
    // made a legal file name.
    static juce::String proposedExportName (const juce::var& voice, const juce::String& suffix);
    struct SaveChoice
    {
        juce::String title;
        juce::File proposed;
    };
    // Shows the save chooser and reports the file picked (none: cancelled).
    using ExportChooserOpener = std::function<void (juce::FileChooser&, const SaveChoice&, std::function<void (const juce::File&)>)>;
    void setExportChooserOpener (ExportChooserOpener opener) { exportChooserOpener = std::move (opener); }   // test seam
    // Shows the menu and reports the id chosen (0: dismissed).
    using ExportMenuShower = std::function<void (const juce::PopupMenu&, std::function<void (int)>)>;
    void setExportMenuShower (ExportMenuShower shower) { exportMenuShower = std::move (shower); }   // test seam

    // One download at a time into the cloud clips folder; none before a job's retry time.
    void downloadWorkspaceJobResult (const juce::String& jobId, bool automatic) override;
    // An external drag of the job's local result file; one at a time.
    void dragWorkspaceJobResult (const juce::String& jobId) override;
    // The same drag of the clip's result file, started from the clip card.
    void dragClipResult (const juce::File& resultFile);
    // Starts the drag (true) or refuses it (false); the completion runs when it ends.
    using ExternalDragStarter = std::function<bool (const juce::File&, std::function<void()> completion)>;
    void setExternalDragStarter (ExternalDragStarter starter) { externalDragStarter = std::move (starter); }   // test seam
    bool isResultDragActive() const noexcept { return resultDragActive; }   // test seam
    // The local WAV of a job's result: its record's file, else the downloaded copy.
    juce::File localJobResultFile (const juce::String& jobId) const;

    // The cloud vocal preview of the page's request (…EditorPreviews.cpp); a Clone voice
    // waits for its reference first.
    void generateVocalPreview (const juce::var& request) override;
    // The clock of the downloads' retry waits and the preview's polls.
    void setRequestClock (RequestClock clock) { requestClock = std::move (clock); }   // test seam

    // getQORM's device starts (…EditorDeviceStarts.cpp). A take at the position, or the
    // recording cursor; overdubConfirmed skips the overdub warning.
    void beginStandaloneRecording (bool startTransport, bool overdubConfirmed, std::optional<int64_t> position);
    juce::AlertWindow* getMonitoringPrompt() const noexcept;   // test seam

private:
    // What the state document reads and asks of the editor.
    juce::String getEditorAccountId() const override { return signInState->getAccountId(); }
    juce::String getUserName() const override { return signInState->getUserName(); }
    void clearWorkspaceNotice() override { workspaceNotice.clear(); }
    juce::int64 getNoticeExpiryRevision() const override;
    WorkspaceEditorPreferences getPreferences() const override;
    int getEditorWidth() const override { return getWidth(); }
    int getEditorHeight() const override { return getHeight(); }
    bool isVisualizerShown() const override { return visualizer.isVisible(); }
    bool isClipPanelShown() const override { return clipPanelOpen; }
    bool canImportAudio() const override;
    bool isMicrophonePermissionGranted() const override;
    juce::int64 currentTimeMs() const override { return juce::Time::currentTimeMillis(); }
    void expireFileTooLongNotice() override;
    void resetAccountTransactionsForAccount (const juce::String& accountKey) override;
    void resetAccountProfileForAccount (const juce::String& accountKey) override;
    void resetPrivateVoicesForAccount (const juce::String& accountKey) override;
    bool hasRequestedPrivateVoices() const override;
    void requestPrivateVoices() override;
    bool hasRequestedAccountProfile() const override;
    void requestAccountProfile() override;
    void requestVocalPreviewPolicy() override;
    void clearResultPortrait() override;
    void applyNativeControls (const WorkspaceNativeControls& controls) override;
    juce::var accountConnectionsState() const override;

    // What the command dispatcher reaches of the editor (…EditorCommands.cpp).
    void setTransposeSliderValue (double semitones) override;
    void setTimingSliderValue (double timing) override;
    void setVoiceLabelText (const juce::String& text) override;
    void clickProcessButton() override;
    void setClipSelected (bool selected) override;
    void refreshClipVisualizer() override;
    void requestRemoveClip (const juce::String& clipId) override;
    void setClipDurationLimit (std::optional<int> maximumSeconds) override;
    void requestWorkspaceProcessing (int scenario, bool confirmed) override;
    void loadStoredClip (const juce::String& clipId, const juce::String& jobId) override;
    void beginStandaloneRecording() override;
    juce::String makeClipRecipe() const override;
    void requestModelDisplay (bool personal, const juce::String& requestId, const juce::String& documentId,
                              const juce::var& query, bool refresh) override;
    void requestModelFavorite (const juce::String& requestId, const juce::String& documentId, juce::int64 modelId,
                               bool favorite) override;
    void requestSupport (bool session, const juce::String& requestId, const juce::String& documentId,
                         const juce::var& payload) override;
    void requestReleasePreviews (const juce::String& requestId, const juce::String& documentId,
                                 const juce::var& showPreviews) override;
    void accountChanged() override { signInState->accountChanged(); }
    bool isAccountRefreshRunning() const override;
    void refreshAccountInfo() override { doUpdateAccountInfo (false); }
    // Preferences, links and the drawer; the update save in …EditorPreferences.cpp.
    void setAdvancedMode (bool on) override { advancedMode = on; }
    void setReduceMotion (bool on) override { visualizer.setReduceMotion (on); }
    void setWarnBeforeOverdub (bool on) override { warnBeforeOverdub = on; }
    void saveAutomaticUpdates (bool enabled) override;
    void finishAutomaticUpdatesSave (juce::int64 serial, bool saved);
    bool openInBrowser (const juce::URL& url) override { return linkOpener (url); }
    void openDrawer (bool withoutAnimation) override { drawer.setOpen (true, withoutAnimation); }

    // What the playback, result and portrait commands reach (…EditorPlaybackActions.cpp).
    void requestRemoveBacking() override;
    void openAudioSettings() override;
    juce::String shownResultPortraitUrl() const override { return shownPortraitUrl; }
    juce::String shownResultPortraitName() const override;
    void showResultPortrait (const juce::String& name, const juce::Image& image, const juce::String& url) override;
    WorkspacePortraitCache::Completion portraitLoadCompletion (const juce::String& name, const juce::String& url) override;

    // What a cloud job's updates drive (…EditorJobView.cpp); the processor holds this
    // editor as its job view from the end of construction to the start of destruction.
    void setActionCaption (const juce::String& caption) override;
    void setActionEnabled (bool enabled) override;
    void setVoiceLibraryCaption (const juce::String& caption) override;
    void setVoiceLibraryEnabled (bool enabled) override;
    void setProcessingControlsEnabled (bool enabled) override;
    void enableAfterJobControl() override;
    void setProcessingFlag (bool processing) override;
    void refreshVisualizer (bool force) override;
    juce::String recoveryNotice() const override { return workspaceNotice; }
    void setRecoveryNotice (const juce::String& notice) override;
    bool jobShown = false;   // the editor's processing flag

    editorShell::EditorInstance instanceKind() const;
    bool isPrimaryStandalone() const;
    bool isAudioUnitV3() const;
    void restoreSession() { signInState->restoreSession(); }

    // What SignInState shows and asks of this editor.
    bool hasLoginUi() const override { return loginComponent != nullptr; }
    void dismissLoginUi() override;
    void publishAuthState() override;
    void showWorkspaceOpening() override;
    void buildSignedInUi() override;
    void lockControlsWhileProcessing() override;
    void showCredits (std::uint64_t balance) override;
    void startRefreshTimer (int intervalMs) override { startTimer (intervalMs); }
    void stopRefreshTimer() override { stopTimer(); }
    void refreshAccountAccess() override;
    bool hasAudioRecoveryFor (const juce::String& token) const override;
    void requestAudioRecovery() override { requestAudioRecovery (false, {}); }
    void keepAccountConnectionsFor (const juce::String& accountId, const juce::String& token) override;
    void dropAccountConnections() override;
    void clearLiveTicket() override;
    void dropAccountDocuments() override;
    bool leaveVoiceLibrary() override;

    void handlePageSignIn (const juce::String& userName, const juce::String& accessToken, const juce::String& accountId,
                           const juce::var& profile);
    struct WorkspaceLoginRequest;
    static void completeWorkspaceLogin (AudioPluginAudioProcessor& processor, const WorkspaceLoginRequest& request,
                                        const juce::String& accessToken, const juce::String& accountId,
                                        const juce::StringArray& models);
    void attachSliders();
    bool prefersReducedMotion() const;
    // The profile a sign-in through the login page delivered, as the cached document.
    void storeAccountProfile (const juce::var& profile);
    // The voice library shown over the clip view and hidden again
    // (…EditorVoiceLibrary.cpp); either account page closing.
    void goBackToVoiceLibrary();
    void openWebVoiceBrowser();
    void closeAccountPages();

    void makeAccountConnections();
    void accountConnectionsChanged (const juce::String& token);

    // makeNew false: a page that cannot be taken over is not replaced yet.
    void takeOverOrMakeWorkspace (bool makeNew);
    // Wires a page made or taken over and adds it where the constructor places it.
    void attachWorkspace();
    // The workspace's layout, also while its page waits for the sign-in.
    bool laysOutWorkspace() const noexcept { return workspace != nullptr || pageAwaitsSignIn; }
    // The callbacks of the page, the overlay, the drawer and the visualizer
    // (…EditorCallbacks.cpp).
    void wireWorkspaceCallbacks();
    void wireEditorCallbacks();
    void publishState();
    bool nothingRuns() const;
    juce::Rectangle<int> workspaceBounds() const;
    juce::var provideCatalog (juce::int64 knownRevision);
    juce::var currentCloneReferenceEntry() const;
    juce::var findSavedReference (const juce::String& referenceId) const;
    void markSavedReferenceUnavailable();
    void compareToggled (bool showOriginal);
    void blendChanged (float blend);
    void openClipPanelFromTimeline();
    void cancelJobFromOverlay();
    void toggleClipPlayback();
    bool mayChangeAudioDevice() const;
    void provideReferenceInput (std::function<bool()> stillCurrent, std::function<void (juce::Result, juce::AudioDeviceManager*)> ready);
    void updateBluetoothMonitoringNotice();
    void clearFileTooLongNotice();
    bool isBusyForAudioFile() const;
    bool addAudioClip (const juce::File& file, const juce::String& keepCopyAs, juce::String& error,
                       std::shared_ptr<PrivateTemporaryFile> temporary = {}, juce::MemoryBlock temporaryBytes = {});
    bool loadAudioFileAs (const juce::File& file, bool asBacking, const juce::String& keepCopyAs, juce::String& error);
    void finishAudioClip (ImportedClip clip);
    // Why no audio file may be loaded now, or empty.
    juce::String audioFileRefusal() const;
    void refuseAudioImport (const char* notice);
    void finishAudioImport();
    // Whether a job of the current clip could start now (the voice library's test).
    bool canProcess() const;
    // The voice the library page chose, still URL-encoded, and its credits per second;
    // then the end of that choice (…EditorCallbacks.cpp).
    void chooseLibraryVoice (const juce::String& voice, int creditsPerSecond);
    void voiceApplied();

    std::shared_ptr<std::atomic<bool>> aliveFlag = std::make_shared<std::atomic<bool>> (true);
    AudioPluginAudioProcessor& audioProcessor;
    std::vector<ScaleOption> scaleOptions;
    const juce::File webViewLoader;   // where the web views' loader lives (no use on Linux)
    CustomPluginLookAndFeel customLookAndFeel;

    bool workspaceSignedIn = false, workspaceRevealed = false, workspaceRevealedOnce = false, workspaceFocused = false;
    bool workspaceOpening = false, drawerRestoreScheduled = false, keptPageReusedUnchanged = false;
    bool timelineStripWanted = false;
    int timelineStripHeight = 0;
    pageState::TimelineFade timelineFade;
    std::unique_ptr<juce::VBlankAttachment> transitionAnimator;
    juce::String overlayCaption;   // under the overlay's buttons
    pageState::Inputs pageInputs() const;
    void restorePendingDrawer (const juce::var& savedState);
    // Stops the capture, lets the audio thread's block end and only then finishes the spool.
    void stopCaptureAndFinishSpool();
    void endTimelineTransition();
    std::unique_ptr<MonitoringDevices> monitoringDevices;
    juce::String audioImportName, referenceTransferName;
    mutable WorkspaceResultPrefetch resultPrefetch;
    BridgeFileTransfer audioImport;       // the page's file, while its parts arrive
    std::unique_ptr<PluginWorkspaceComponent> workspace;
    bool pageAwaitsSignIn = false;   // opened signed out: the page is made with the sign-in
    WorkspaceConnectionOverlay connectionOverlay;
    WorkspaceTourHighlight tourHighlight;
    WorkspaceTimelineTransition timelineTransition;
    WorkspaceDrawerOverlay drawer;
    workspaceTheme::LookAndFeel workspaceLookAndFeel;
    juce::Label statusLabel;
    bool clipPanelOpen = false;
    juce::String workspaceNotice;
    juce::String updateNotice;            // shown under the preferences when one could not be saved
    juce::int64 preferenceSaveSerial = 0;
    juce::String shownPortraitUrl;        // the result portrait shown now
    WorkspaceCommandDispatcher commandDispatcher { audioProcessor, *this, [this] { return workspace.get(); } };
    juce::uint64 resourceSerial = 0;
    static bool openInDefaultBrowser (const juce::URL& url);   // the system browser, never a shell
    std::function<bool (const juce::URL&)> linkOpener = openInDefaultBrowser;
    AutomaticDownloadsSaver automaticDownloadsSaver;
    // Made on first showing, so a signed-out editor starts no browser for them.
    DeferredWebView<LoginWebComponent> firstAccountPage, secondAccountPage;
    DeferredWebView<NimbrelWebComponent> voiceLibraryView;
    // Set by the first close of the library, which also leaves the page it opened on.
    bool voiceLibraryLoaded = false;
    AudioVisualizerComponent visualizer;
    juce::TextButton creditsButton;
    // Editor members that the bottom panel's groups adopt as children.
    juce::Label voiceLabel;
    juce::Slider transposeSlider, timingSlider;
    std::unique_ptr<juce::SliderParameterAttachment> transposeAttachment, timingAttachment;
    // After the members their groups adopt, so that they go first.
    std::unique_ptr<TopPanel> topPanel;
    std::unique_ptr<BottomPanel> bottomPanel;
    std::unique_ptr<MainPanel> mainPanel;
    bool healthCheckPassed = false;
    std::function<double()> timerClock = juce::Time::getMillisecondCounterHiRes;
    bool signUpPageShown = false, passwordResetPageShown = false;
    int sizeId = 2;
    bool advancedMode = false, warnBeforeOverdub = true;
    juce::ComponentBoundsConstrainer sizeLimits;
    std::unique_ptr<LoginComponent> loginComponent;
    std::unique_ptr<SignInState> signInState;
    std::unique_ptr<AccountConnections> accountConnections;
    juce::String lastConnectedProvider;   // the provider the profile was last re-read for
    LiveTicketThrottle liveTicket;
    std::function<double()> liveTicketClock;
    std::function<double()> noticeClock;
    double fileTooLongDeadlineMs = 0;     // 0 while no file-too-long notice is shown
    juce::int64 noticeExpiryRevision = 0;
    juce::uint64 catalogGeneration = 0;
    struct CloneReferenceTransfer
    {
        juce::String requestId;
        juce::MemoryBlock bytes;
        juce::int64 declaredSize = 0, received = 0;
        std::int64_t uploadGeneration = -1;
    };
    CloneReferenceTransfer cloneTransfer;   // its name is referenceTransferName
    void startCloneReferenceUpload();
    void startReferenceLocate (const juce::File& chosen);
    std::unique_ptr<juce::FileChooser> referenceChooser;
    ReferenceChooserOpener referenceChooserOpener;

    void launchExportChooser (const SaveChoice& choice, std::function<void (AudioPluginAudioProcessorEditor&, const juce::File&)> onChosen);
    void finishExport (bool written, const juce::String& confirmation);
    void finishOverdubWarning (bool startTransport, std::optional<int64_t> position, int result);
    void finishMonitoringPrompt (int result);
    void requestStandaloneInputForTake (bool startTransport, std::optional<int64_t> position);
    std::unique_ptr<juce::FileChooser> exportChooser;
    ExportChooserOpener exportChooserOpener;
    ExportMenuShower exportMenuShower;
    ExternalDragStarter externalDragStarter;
    bool resultDragActive = false;
    void startResultDrag (const juce::File& file, const juce::String& jobId);
    RequestClock requestClock = RequestClock::wallClock();
    std::unique_ptr<StandaloneOverdubWarningDialog> overdubWarning;
    std::unique_ptr<juce::AlertWindow> monitoringPrompt;

    JUCE_DECLARE_NON_COPYABLE (AudioPluginAudioProcessorEditor)
};

// The kind of instance the editor's layout rules ask about.
editorShell::EditorInstance editorInstanceOf (const AudioPluginAudioProcessor& processor);
} // namespace qorm
