/*
 * Moves the editor between its sign-in page and its signed-in controls. showLoginUi builds the
 * login component and wires its callbacks back to the editor; an accepted sign-in goes through
 * signInState, and buildSignedInUi then removes that component and sets the controls from the
 * processor's state. Callbacks can arrive late, so they go through an editor handle or test
 * aliveFlag before touching the editor. The connection overlay covers the gaps, both while a
 * session is checked and while the workspace page loads.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/ClassicPanels.h"

#include "core/JsonValues.h"
#include "editor/EditorResultMessage.h"
#include "editor/SignedInControls.h"
#include "platform/ReducedMotion.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
namespace
{
// Names the undo step that a drag of either slider makes.
constexpr const char* sliderEditName = "Change clip settings";
} // namespace

// Either the visualizer's own setting or the system's is enough to reduce motion.
bool AudioPluginAudioProcessorEditor::prefersReducedMotion() const
{
    return visualizer.isReduceMotion() || systemPrefersReducedMotion();
}

void AudioPluginAudioProcessorEditor::enterSignedInState (const juce::String& userName, const juce::String& accessToken,
                                                          const juce::String& accountId)
{
    signInState->enterSignedInState (userName, accessToken, accountId);
}

//==============================================================================
void AudioPluginAudioProcessorEditor::showLoginUi()
{
    // The overlay goes up in its checking state before the login component is built, so the editor
    // is covered in the meantime.
    if (! isSignedIn())
    {
        connectionOverlay.setStatus (true, false, prefersReducedMotion(), false, false, false, true);
        connectionOverlay.setTargetArea (getLocalBounds());
        connectionOverlay.setShown (true);
        connectionOverlay.updatePlacement();
        connectionOverlay.toFront (false);
        connectionOverlay.updateAnimationTimer();
    }

    // A hidden strip's visualizer is still a child; the sign-in page takes its place either way.
    if (visualizer.getParentComponent() == this)
        removeChildComponent (&visualizer);

    const auto handle = EditorHandle::forEditor (this);
    // The page's own callbacks reach this editor only while it lives.
    auto onSignedIn = [this, alive = aliveFlag] (const juce::String& user, const juce::String& token,
                                                 const juce::String& account, const juce::StringArray&)
    {
        // Tested before any member is read: the lambda holds the flag itself, which stays valid
        // after the editor has been destroyed, while this does not.
        if (! alive->load())
            return;
        // The profile is read while the login component still exists. The sign-in itself is
        // posted, so that dismissLoginUi cannot destroy the component in the middle of its own
        // callback.
        const auto profile = loginComponent != nullptr ? loginComponent->browserProfile() : juce::var();
        RequestCapture capture;
        capture.editor = EditorHandle::forEditor (this);
        postEditorResult (capture, {}, [user, token, account, profile] (AudioPluginAudioProcessorEditor& editor)
        {
            editor.handlePageSignIn (user, token, account, profile);
        });
    };
    const auto showAccountPage = [this, alive = aliveFlag] (DeferredWebView<LoginWebComponent>& page, bool& shownBefore)
    {
        if (! alive->load())
            return;
        // The page is loaded on its first showing only; opened again, it appears as it was left.
        // shownBefore refers to the editor's own flag for that page, so the two account pages are
        // tracked apart.
        if (! shownBefore)
            page.get().refresh();
        shownBefore = true;
        if (loginComponent != nullptr)
            loginComponent->setVisible (false);
        page.setVisible (true);
        page.toFront (false);
    };
    auto checkOnline = editorCallback<void (std::function<void()>, std::function<void (const juce::String&)>)> (
        handle, [] (AudioPluginAudioProcessorEditor& editor, std::function<void()> onOnline,
                    std::function<void (const juce::String&)> onOffline)
        {
            editor.audioProcessor.checkInternetConnectionAndSetupBrowser (std::move (onOnline), std::move (onOffline), true);
        });
    auto openUrl = editorCallback<bool (const juce::URL&)> (
        handle, [] (AudioPluginAudioProcessorEditor& editor, const juce::URL& url) { return editor.openSiteAddress (url); });

    // Replaces any earlier login component, which is destroyed here. The two page lambdas differ
    // only in the account page and the flag they pass on.
    loginComponent = std::make_unique<LoginComponent> (
        std::move (onSignedIn),
        [showAccountPage, this] { showAccountPage (firstAccountPage, signUpPageShown); },
        [showAccountPage, this] { showAccountPage (secondAccountPage, passwordResetPageShown); },
        std::move (checkOnline), webViewLoader.getFullPathName(), workspaceLoginTransport(),
        BrowserSignIn::Transport(), std::move (openUrl));
    loginComponent->onPresentationChanged = editorCallback<void()> (
        handle, [] (AudioPluginAudioProcessorEditor& editor) { editor.updateWorkspaceVisibility(); });
    loginComponent->setAuthCallbacks (
        editorCallback<juce::var()> (handle, [] (AudioPluginAudioProcessorEditor& editor) { return editor.workspaceAuthState(); }),
        editorCallback<void (const juce::var&)> (handle, [] (AudioPluginAudioProcessorEditor& editor, const juce::var& presentation)
                                                 { editor.storeWorkspacePresentation (presentation); }),
        editorCallback<void (const juce::var&)> (handle, [] (AudioPluginAudioProcessorEditor& editor, const juce::var& form)
                                                 { editor.submitWorkspaceAccountForm (form); }));

    loginComponent->setBounds (getLocalBounds());
    addAndMakeVisible (*loginComponent);
    updateWorkspaceVisibility();
    loginComponent->toFront (true);
}

// The profile is stored only if signInState accepts the sign-in and the profile is an object. The
// reset to the new token comes first, so that it cannot discard the profile just stored.
void AudioPluginAudioProcessorEditor::handlePageSignIn (const juce::String& userName, const juce::String& accessToken,
                                                        const juce::String& accountId, const juce::var& profile)
{
    if (! signInState->acceptPageSignIn (userName, accessToken, accountId) || ! isJsonObject (profile))
        return;
    resetAccountProfileForAccount (accessToken);
    storeAccountProfile (profile);
    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
}

// Does nothing without a login component, so it may be called again. The component leaves the
// editor before it is destroyed.
void AudioPluginAudioProcessorEditor::dismissLoginUi()
{
    if (loginComponent == nullptr)
        return;
    removeChildComponent (loginComponent.get());
    loginComponent.reset();
}

void AudioPluginAudioProcessorEditor::publishAuthState()
{
    if (loginComponent != nullptr)
        loginComponent->publishAuthState();
}

void AudioPluginAudioProcessorEditor::showWorkspaceOpening()
{
    // The page loads hidden behind the overlay; an editor that opened signed out makes it now.
    if (workspace == nullptr)
    {
        takeOverOrMakeWorkspace (true);
        pageAwaitsSignIn = false;
        attachWorkspace();
        resized();
    }
    // With both flags cleared, updateWorkspaceVisibility can schedule a drawer restore when the
    // page is presented. workspaceOpening stays set until restorePendingDrawer has run.
    workspaceRevealed = drawerRestoreScheduled = false;
    workspaceOpening = true;
    connectionOverlay.setStatus (true, false, prefersReducedMotion(), false, false, false, false);
    connectionOverlay.setTargetArea (getLocalBounds());
    connectionOverlay.updatePlacement();
    connectionOverlay.setShown (true);
    connectionOverlay.updatePlacement();
    connectionOverlay.updateAnimationTimer();
    if (connectionOverlay.isShowing())
        connectionOverlay.toFront (false);
}

//==============================================================================
void AudioPluginAudioProcessorEditor::buildSignedInUi()
{
    // Read once, so that the controls below are decided from a single value. The connection
    // callbacks may run later and therefore read the flag again.
    const auto processing = audioProcessor.getCloudJobFlags().running.load();
    const auto handle = EditorHandle::forEditor (this);
    const auto showLibraryButton = [] (AudioPluginAudioProcessorEditor& editor, const char* caption)
    {
        setCaptionIfChanged (editor.getLibraryButton(), caption);
        editor.getLibraryButton().setVisible (! editor.audioProcessor.getCloudJobFlags().running.load());
    };
    audioProcessor.checkInternetConnectionAndSetupBrowser (
        editorCallback<void()> (handle, [showLibraryButton] (AudioPluginAudioProcessorEditor& editor)
                                { showLibraryButton (editor, "Show Voice Library"); }),
        editorCallback<void (const juce::String&)> (handle, [showLibraryButton] (AudioPluginAudioProcessorEditor& editor, const juce::String&)
                                                   { showLibraryButton (editor, "Retry Connection"); }),
        false);

    const auto boundToAra = audioProcessor.isBoundToARA();
    const auto hasResult = audioProcessor.hasProcessedAudioLoaded();
    auto& muteToggle = topPanel->getMuteToggle();
    // Bound to ARA, the mute toggle is left alone here and further down; otherwise it is shown
    // only when there is a result to switch.
    if (! boundToAra)
        muteToggle.setVisible (hasResult);

    showCredits (audioProcessor.getCreditBalance());

    if (isSignedIn())
        dismissLoginUi();

    attachSliders();

    editorShell::SignedInInputs in;
    in.processing = processing;
    in.jobPhase = audioProcessor.getCloudJobFlags().stage.load();
    in.serviceReachable = audioProcessor.isServiceReachable();
    // Both inputs come from the recorded length: any captured audio counts as a take and as
    // original audio.
    in.hasCapturedTake = in.hasOriginalAudio = audioProcessor.getRecordedLength() > 0;
    in.boundToAra = boundToAra;
    in.standalone = audioProcessor.isStandaloneWrapper();
    in.recording = audioProcessor.isCapturing();
    const auto voice = audioProcessor.getVoice();
    in.voiceChosen = voice.isNotEmpty();
    in.captureArmed = audioProcessor.isCaptureArmed();
    in.recordButtonArmed = audioProcessor.isCapturePending();
    const auto controls = editorShell::signedInControls (in);

    auto& recordButton = getRecordControls().getRecordButton();
    recordButton.setVisible (controls.recordShown);
    creditsButton.setEnabled (controls.controlsEnabled);
    transposeSlider.setEnabled (controls.controlsEnabled);
    timingSlider.setEnabled (controls.controlsEnabled);
    auto& processButton = getProcessButton();
    setCaptionIfChanged (processButton, controls.processCaption);
    processButton.setVisible (controls.processShown);
    if (controls.armCapture)
        armCapture();
    // Applied after armCapture, which sets the caption to "Stop", so a caption chosen by
    // signedInControls has the last word.
    if (controls.recordCaption.has_value())
        setRecordCaptionIfChanged (recordButton, *controls.recordCaption);
    recordButton.setRecording (controls.recordActive);
    if (! boundToAra)
        muteToggle.setEnabled (controls.muteEnabled);
    setEnabledAndRepaint (processButton, controls.processEnabled);
    if (in.voiceChosen)
        voiceLabel.setText ("Voice: " + voice, juce::dontSendNotification);

    if (boundToAra && ! hasResult && audioProcessor.getAudibleClipLength() > 0)
        visualizer.repaint();   // the processed look is drawn again

    // Puts the visualizer back among the children, as showLoginUi removes it. The voice library is
    // added without being made visible.
    addAndMakeVisible (*topPanel);
    addAndMakeVisible (*bottomPanel);
    addAndMakeVisible (*mainPanel);
    addAndMakeVisible (visualizer);
    addChildComponent (voiceLibraryView);
    setCaptionIfChanged (getLibraryButton(), "Show Voice Library");
    resized();
    updateWorkspaceTimelineLayout();
    visualizer.repaint();

    // With a workspace page the three classic panels added above are hidden again, and the layout
    // runs once more before the state is published.
    if (workspace != nullptr)
    {
        topPanel->setVisible (false);
        bottomPanel->setVisible (false);
        mainPanel->setVisible (false);
        getRecordControls().setVisible (true);
        resized();
        workspace->publishWorkspaceState (true);
    }
}

// Each call makes new attachments that replace the old ones. The parameters are dereferenced
// directly, so "transpose" and "timing" must both exist in the parameter state.
void AudioPluginAudioProcessorEditor::attachSliders()
{
    auto& parameters = audioProcessor.getParameterState();
    transposeAttachment = std::make_unique<juce::SliderParameterAttachment> (*parameters.getParameter ("transpose"), transposeSlider);
    timingAttachment = std::make_unique<juce::SliderParameterAttachment> (*parameters.getParameter ("timing"), timingSlider);
    // A whole drag is one undo step.
    for (auto* slider : { &transposeSlider, &timingSlider })
    {
        // beginWorkspaceEdit and endWorkspaceEdit have to stay paired: values that change between
        // them belong to the same edit.
        slider->onDragStart = [this] { audioProcessor.beginWorkspaceEdit (sliderEditName); };
        slider->onDragEnd = [this] { audioProcessor.endWorkspaceEdit(); };
    }
}

// Only disables. buildSignedInUi later sets the sliders and the process button from
// signedInControls, and the mute toggle too unless bound to ARA.
void AudioPluginAudioProcessorEditor::lockControlsWhileProcessing()
{
    setEnabledAndRepaint (getProcessButton(), false);
    setEnabledAndRepaint (getRecordControls().getRecordButton(), false);
    setEnabledAndRepaint (getLibraryButton(), false);
    transposeSlider.setEnabled (false);
    timingSlider.setEnabled (false);
    if (! audioProcessor.isBoundToARA())
        topPanel->getMuteToggle().setEnabled (false);
}

void AudioPluginAudioProcessorEditor::showCredits (std::uint64_t balance)
{
    creditsButton.setButtonText ("Credits: " + juce::String (balance));
}

//==============================================================================
void AudioPluginAudioProcessorEditor::refreshAccountAccess()
{
    refreshCloneAccess();
    refreshProcessingAccess (true);
    requestVocalPreviewPolicy();
}

void AudioPluginAudioProcessorEditor::dropAccountDocuments()
{
    resetAccountTransactionsForAccount ({});
    resetJobHistoryForUser ({});
    // The model display takes no account key, so it is invalidated where the others are reset.
    audioProcessor.getModelDisplay().invalidate();
    resetAccountProfileForAccount ({});
    resetPrivateVoicesForAccount ({});
}

// Returns true only if the library was on screen and has been left, so a caller can tell whether
// the request was used up here.
bool AudioPluginAudioProcessorEditor::leaveVoiceLibrary()
{
    if (! voiceLibraryView.isVisible())
        return false;
    goBackToVoiceLibrary();
    return true;
}

//==============================================================================
// Either account page closing shows the sign-in page again.
void AudioPluginAudioProcessorEditor::closeAccountPages()
{
    // Tested first, since a page may report its closing after the editor has started to go away.
    if (! aliveFlag->load())
        return;
    firstAccountPage.setVisible (false);
    secondAccountPage.setVisible (false);
    // The login component was hidden when an account page opened. It may have been dismissed
    // since, hence the null test.
    if (loginComponent != nullptr)
        loginComponent->setVisible (true);
}
} // namespace qorm
