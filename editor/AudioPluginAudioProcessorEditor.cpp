/*
 * Builds the plug-in's window, lays it out in one of two ways and lets its web page outlive it.
 * The constructor makes the classic panels, applies the preferences, restores the session and only
 * then takes over the page the processor kept, or makes a new one. The destructor saves the size,
 * notice and drawer and may hand the page back. The page reaches the editor through functions for
 * state, commands, resources and the catalog. Layout sizes come from the editorShell functions,
 * and aliveFlag tells late callbacks that the editor is going.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/ClassicPanels.h"

#include "account/AccountFiles.h"
#include "account/EditorPreferences.h"
#include "account/WebViewLoaderLocation.h"
#include "core/JsonValues.h"
#include "editor/EditorHandle.h"
#include "editor/WorkspaceSiteUrl.h"
#include "platform/SystemBrowser.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "updates/UpdateHost.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/ProcessorAudioSource.h"
#include "workspace/WorkspaceStateBuilder.h"

namespace qorm
{
AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      juce::AudioProcessorEditorARAExtension (&p),
      audioProcessor (p),
      scaleOptions (editorShell::scaleOptions().begin(), editorShell::scaleOptions().end()),
      webViewLoader (findWebView2Loader ("WebView2Loader.dll", juce::JUCEApplicationBase::isStandaloneApp())),
      firstAccountPage ([this] { return std::make_unique<LoginWebComponent> ("about:blank", [this] { closeAccountPages(); },
                                                                              webViewLoader.getFullPathName()); }),
      secondAccountPage ([this] { return std::make_unique<LoginWebComponent> ("about:blank", [this] { closeAccountPages(); },
                                                                               webViewLoader.getFullPathName()); }),
      // The library page's events may still be queued while the editor goes: each is
      // dropped once the alive flag is down.
      voiceLibraryView ([this]
      {
          // Each callback takes its own copy of aliveFlag, so it can test the flag without first
          // touching this.
          return std::make_unique<NimbrelWebComponent> (
              [this, alive = aliveFlag] (const juce::String voice, int creditsPerSecond)
              {
                  if (alive->load())
                      chooseLibraryVoice (voice, creditsPerSecond);
              },
              [this, alive = aliveFlag]
              {
                  if (alive->load())
                      voiceApplied();
              },
              [this, alive = aliveFlag]
              {
                  if (alive->load())
                      goBackToVoiceLibrary();
              },
              // Nothing waits for a library page to load: the view is shown when opened.
              std::function<void (const juce::String)> {},
              webViewLoader.getFullPathName());
      }),
      visualizer (p)
{
    // The panels come before everything else because setUiScale below runs resized(), which may
    // place them, and because the record controls and buttons are reached through bottomPanel.
    topPanel = std::make_unique<TopPanel> (*this, p);
    bottomPanel = std::make_unique<BottomPanel> (*this);
    mainPanel = std::make_unique<MainPanel> (*this);
    addChildComponent (*topPanel);
    addChildComponent (*bottomPanel);
    addChildComponent (*mainPanel);
    addAndMakeVisible (visualizer);
    addChildComponent (voiceLibraryView);

    audioProcessor.syncClipSourceForEditor();
    setLookAndFeel (&customLookAndFeel);
    updates::checkNow();

    audioProcessor.setServiceReachable (false);
    visualizer.startTimer (10);

    setWantsKeyboardFocus (true);
    if (auto* top = getTopLevelComponent(); top != this && top->isOnDesktop())
        top->toFront (true);
    addChildComponent (firstAccountPage);
    addChildComponent (secondAccountPage);
    topPanel->getMuteToggle().setToggleState (audioProcessor.isOriginalShown(), juce::dontSendNotification);
    setOpaque (true);
    setConstrainer (&sizeLimits);
    setResizable (true, false);
    // A ratio of 0 means no fixed proportions: width and height can be dragged independently
    // within the limits.
    sizeLimits.setFixedAspectRatio (0.0);

    const auto preferences = readPreferences();
    const auto display = editorPreferencesFrom (preferences);
    advancedMode = display.advancedMode;
    warnBeforeOverdub = ! display.skipStandaloneOverdubWarning;
    visualizer.setReduceMotion (display.reduceVisualizerMotion);

    // Preferences that are no JSON object give a void value here, and sizeIdFromPreference then
    // has to choose the size without one.
    sizeId = editorShell::sizeIdFromPreference (isJsonObject (preferences) ? preferences["sizeID"] : juce::var(), isAudioUnitV3());
    // setUiScale also sets the limits and the window's size for the id.
    setUiScale (sizeId);

    // Must exist before the workspace is decided on: hasSignedInFlag() below says whether a new
    // page may be made when no kept one can be taken over.
    signInState = std::make_unique<SignInState> (audioProcessor.getSignInProcessor(), static_cast<SignInView&> (*this), aliveFlag,
                                                 SignInState::InfoRequest(), [this] { return timerClock(); });
    restoreSession();

    // Signed out with no session to check, the editor's face is the sign-in page and
    // the workspace page has nothing to show: its browser starts with the sign-in
    // (showWorkspaceOpening), not before.
    takeOverOrMakeWorkspace (signInState->hasSignedInFlag());
    pageAwaitsSignIn = workspace == nullptr;
    if (workspace != nullptr)
        attachWorkspace();
    // Added after the page, so it lies above it. A page attached later is inserted at this
    // component's index and so still ends up beneath it.
    addChildComponent (tourHighlight);
    timelineTransition.attachTo (*this);
    connectionOverlay.attachTo (*this);
    drawer.host = this;
    wireEditorCallbacks();

    // The classic panels stay hidden but are not destroyed. The record controls, reached through
    // bottomPanel, become children of the editor itself, because a child of a hidden component is
    // not drawn.
    topPanel->setVisible (false);
    bottomPanel->setVisible (false);
    mainPanel->setVisible (false);
    addAndMakeVisible (getRecordControls());
    statusLabel.setFont (workspaceTheme::uiFont (11.5f));
    statusLabel.setColour (juce::Label::textColourId, workspaceTheme::palette::textMuted);
    statusLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (statusLabel);
    getRecordControls().getRecordButton().useWorkspaceLook();
    visualizer.enableRoundedLayout();
    visualizer.setWantsKeyboardFocus (true);

    // Read only after setUiScale, which sets the window to the standard size for its id and would
    // overwrite a restored size.
    const auto saved = editorShell::readSavedEditorState (audioProcessor.getSavedEditorState(), isPrimaryStandalone());
    if (saved.hasSize)
        setSize (saved.width, saved.height);
    workspaceNotice = saved.notice;

    // The clip panel opens again only if the presentation is an object, its view is not "history"
    // and panelOpen is a real boolean. For example, view "history" with panelOpen true gives
    // closed, and so does the text "true" in place of the boolean.
    const auto presentation = audioProcessor.getClipState().presentation();
    const auto panelOpen = isJsonObject (presentation) && readAsText (presentation["view"]) != "history"
                        && presentation["panelOpen"].isBool() && (bool) presentation["panelOpen"];
    visualizer.setClipSelected (panelOpen);
    // Read back from the visualizer instead of copied from panelOpen, so that both agree on the
    // state it actually took.
    clipPanelOpen = visualizer.isClipSelected();

    // An unchanged page was taken over without a reload, so the stages a fresh page passes through
    // are marked as done at once and the drawer returns to its saved state. In every other case
    // saved.drawer is not applied.
    if (keptPageReusedUnchanged)
    {
        workspaceSignedIn = workspaceRevealed = workspaceRevealedOnce = workspaceFocused = true;
        drawer.applyState (saved.drawer);
    }

    updateWorkspaceVisibility();
    if (loginComponent != nullptr)
        loginComponent->toFront (true);
    // Called explicitly because JUCE calls resized() only when the size changes, while the choice
    // of layout can depend on state set since the last call.
    resized();

    if (isPrimaryStandalone())
    {
        // The callback holds an EditorHandle instead of this, so a device change reported after
        // the editor has gone finds no editor and does nothing.
        monitoringDevices = createStandaloneMonitoringDevices (audioProcessor, [handle = EditorHandle::forEditor (this)]
        {
            if (auto* editor = handle.editor())
                editor->updateBluetoothMonitoringNotice();
        });
        // Brings the notice in line with the present output straight away. A Bluetooth notice
        // restored from the saved state is cleared here if the output is no longer Bluetooth.
        updateBluetoothMonitoringNotice();
    }

    // Job updates reach this editor from here on.
    audioProcessor.setJobEditorView (this);
}

AudioPluginAudioProcessorEditor::ModernButtonAnimated& AudioPluginAudioProcessorEditor::getProcessButton() noexcept
{
    return getMiddleGroup().getProcessButton();
}

AudioPluginAudioProcessorEditor::ModernButtonAnimated& AudioPluginAudioProcessorEditor::getLibraryButton() noexcept
{
    return getMiddleGroup().getLibraryButton();
}

// This getter and its neighbours go through bottomPanel without a check, so none may be called
// before the constructor has made the panel.
AudioPluginAudioProcessorEditor::MiddleGroup& AudioPluginAudioProcessorEditor::getMiddleGroup() noexcept
{
    return bottomPanel->getMiddleGroup();
}

AudioPluginAudioProcessorEditor::SliderGroup& AudioPluginAudioProcessorEditor::getSliderGroup() noexcept
{
    return bottomPanel->getSliderGroup();
}

AudioPluginAudioProcessorEditor::ButtonGroup& AudioPluginAudioProcessorEditor::getRecordControls() noexcept
{
    return bottomPanel->getButtonGroup();
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    audioProcessor.setClipPanelOpen (false);
    audioProcessor.closeOpenWorkspaceEdit();

    // Lowered before anything is taken down, so that callbacks holding the flag turn away while
    // the members they would use are being released.
    aliveFlag->store (false);
    audioProcessor.releaseJobEditorView (this);

    monitoringDevices.reset();
    audioProcessor.switchOffStandaloneMonitoring();

    stopTimer();
    visualizer.stopTimer();
    transitionAnimator.reset();
    timelineTransition.finish();

    // The component may live on in the processor's kept workspace, where a callback into this
    // editor would outlast its target.
    if (workspace != nullptr)
        workspace->pageStateChanged = nullptr;

    clearFileTooLongNotice();

    // The next editor's constructor reads this back through getSavedEditorState() for its size,
    // notice and drawer.
    audioProcessor.setSavedEditorState (editorShell::makeSavedEditorState (getWidth(), getHeight(), workspaceNotice,
                                                                         isAudioImportRunning(), drawer.stateJson()));

    // Gathers the facts mayHandBackPage decides on. Those that come from the page are false when
    // there is no workspace, so the calls on it are never made on a null pointer.
    editorShell::HandBackInputs handBack;
    handBack.hasPage = workspace != nullptr;
    handBack.signedIn = isSignedIn();
    handBack.pagePresented = workspace != nullptr && workspace->isPagePresented();
    handBack.pageAnnouncedReuse = workspace != nullptr && workspace->pageLifecycle().editorReuse;
    handBack.workspaceRevealed = workspaceRevealed;
    handBack.audioImportRunning = isAudioImportRunning();
    handBack.referenceTransferRunning = referenceTransferName.isNotEmpty();

    if (editorShell::mayHandBackPage (handBack))
    {
        // The token, user name, generation and snapshot are stored beside the page because
        // takeOverOrMakeWorkspace passes them on to be compared with the next editor's session.
        // deactivate() has to come before the move, which leaves workspace null.
        auto& kept = audioProcessor.getKeptWorkspace();
        kept.accessToken = getAccessToken();
        kept.userName = audioProcessor.getSessionUserName();
        kept.generation = audioProcessor.getStateGeneration();
        kept.snapshot = makeWorkspaceSnapshot();
        workspace->deactivate();   // also takes it out of this editor
        kept.component = std::move (workspace);
    }
    else if (workspace != nullptr)
    {
        // A page that is not handed back is deactivated here and then destroyed along with the
        // editor.
        workspace->deactivate();
    }

    audioProcessor.releaseAraClipBinding();
    audioProcessor.forgetEditor (this);

    // A component keeps only a pointer to its look and feel, so the pointer is cleared before
    // customLookAndFeel can go.
    setLookAndFeel (nullptr);
    voiceLibraryLoaded = false;
}

//==============================================================================
editorShell::EditorInstance editorInstanceOf (const AudioPluginAudioProcessor& processor)
{
    // Takes only the processor, so the kind of instance can be found without an editor.
    // capturesInput is true exactly when the processor uses the clip timeline.
    editorShell::EditorInstance kind;
    kind.primaryStandalone = isPrimaryStandaloneProcessor (processor);
    kind.boundToAra = processor.isBoundToARA();
    kind.capturesInput = processor.usesClipTimeline();
    return kind;
}

editorShell::EditorInstance AudioPluginAudioProcessorEditor::instanceKind() const
{
    return editorInstanceOf (audioProcessor);
}

bool AudioPluginAudioProcessorEditor::isPrimaryStandalone() const
{
    return isPrimaryStandaloneProcessor (audioProcessor);
}

bool AudioPluginAudioProcessorEditor::isAudioUnitV3() const
{
    return audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_AudioUnitv3;
}

AudioPluginAudioProcessorEditor::ScaleOption AudioPluginAudioProcessorEditor::scaleOptionFor (int id) const
{
    return editorShell::scaleOptionFor (id, isPrimaryStandalone());
}

int AudioPluginAudioProcessorEditor::timelineHeight() const
{
    return editorShell::timelineHeight (instanceKind());
}

void AudioPluginAudioProcessorEditor::setUiScale (int sizeIdToApply)
{
    // An Audio Unit v3 always gets id 2 and leaves the stored preference alone. For example,
    // setUiScale (4) there gives sizeId 2 and writes nothing, while in the other formats it stores
    // 4 and uses it.
    if (! isAudioUnitV3())
        setPreference ("sizeID", sizeIdToApply);
    sizeId = isAudioUnitV3() ? 2 : sizeIdToApply;

    const auto size = editorShell::windowSizeFor (sizeId, isPrimaryStandalone());
    setBounds (getX(), getY(), size.x, size.y);
    updateSizeLimits();
    // setBounds calls resized() only if the size changes, so this lays the children out even when
    // the new id gives the same window size.
    resized();
}

void AudioPluginAudioProcessorEditor::updateSizeLimits()
{
    // The limits depend only on whether this is the primary standalone, not on the size id. The
    // constrainer points at sizeLimits, so the new values count from the next resize on.
    const auto limits = editorShell::sizeLimitsFor (isPrimaryStandalone());
    sizeLimits.setSizeLimits (limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);
}

//==============================================================================
void AudioPluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (workspaceTheme::palette::background);
}

void AudioPluginAudioProcessorEditor::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (! laysOutWorkspace())
    {
        // The classic layout gives the visualizer and the voice library the same middle area, so
        // whichever is in front covers the other when both are visible.
        const auto classic = editorShell::computeClassicLayout (w, h);
        topPanel->setBounds (classic.topPanel);
        bottomPanel->setBounds (classic.bottomPanel);
        visualizer.setBounds (classic.middle);
        voiceLibraryView.setBounds (classic.middle);
    }
    else
    {
        // The workspace may be null here, when signed out or while the constructor is still
        // running, but the timeline, record controls and status line are placed all the same. The
        // overlay is asked to leave the strip free only when the user is signed in and the
        // timeline is shown.
        editorShell::WorkspaceLayoutInput in;
        in.width = w;
        in.height = h;
        in.instance = instanceKind();
        in.timelineStripHeight = timelineStripHeight;
        in.overlayLeavesStrip = isSignedIn() && isTimelineShown();
        const auto layout = editorShell::computeWorkspaceLayout (in);
        if (workspace != nullptr)
            workspace->setBounds (layout.workspace);
        connectionOverlay.setTargetArea (layout.overlayTarget);
        visualizer.setBounds (layout.visualizer);
        getRecordControls().setBounds (layout.recordGroup);
        statusLabel.setBounds (layout.statusLabel);
        updateWorkspaceTimelineLayout();
    }

    if (loginComponent != nullptr)
        loginComponent->setBounds (getLocalBounds());
    // The sign-in and account pages cover the whole editor in both layouts.
    firstAccountPage.setBounds (getLocalBounds());
    secondAccountPage.setBounds (getLocalBounds());
    drawer.positionOverHost();
}

//==============================================================================
juce::String AudioPluginAudioProcessorEditor::workspaceAudioResourceUrl (bool result) const
{
    // The qorm:: is needed: inside this class the plain name finds the member function, which
    // takes other arguments. An empty address means there is nothing to read ahead.
    const auto address = qorm::workspaceAudioResourceUrl (ProcessorAudioSource (audioProcessor, isSignedIn(), resourceSerial), result);
    // The page asks for what it is given: a long result is read before it does.
    if (result && address.isNotEmpty())
        resultPrefetch.prepare (address, juce::File (audioProcessor.getProcessedRecordingFilePath()));
    return address;
}

std::optional<juce::WebBrowserComponent::Resource> AudioPluginAudioProcessorEditor::provideWorkspaceResource (const juce::String& path) const
{
    // Prepares the read and runs it at once on the calling thread. Callers that want to run the
    // read later use prepareWorkspaceResource and keep the function it returns.
    return prepareWorkspaceResource (path)();
}

webBridge::ResourceRead AudioPluginAudioProcessorEditor::prepareWorkspaceResource (const juce::String& path) const
{
    // Unlike the address lookup above, this source is given resultPrefetch, the same object that
    // lookup started filling, along with the same serial.
    return qorm::prepareWorkspaceResource (ProcessorAudioSource (audioProcessor, isSignedIn(), resourceSerial, &resultPrefetch), path);
}

bool AudioPluginAudioProcessorEditor::openSiteAddress (const juce::String& address)
{
    // An address that is not one of the workspace site's gives false without the opener being
    // called. False can also mean that the opener itself failed.
    return isWorkspaceSiteUrl (address) && linkOpener (juce::URL (address));
}

bool AudioPluginAudioProcessorEditor::openSiteAddress (const juce::URL& url)
{
    // toString (true) includes the query parameters, so the test sees the address with them.
    return isWorkspaceSiteUrl (url.toString (true)) && linkOpener (url);
}

bool AudioPluginAudioProcessorEditor::openInDefaultBrowser (const juce::URL& url)
{
    return platform::openInSystemBrowser (url);
}

void AudioPluginAudioProcessorEditor::setLinkOpener (std::function<bool (const juce::URL&)> opener)
{
    // Passing nullptr brings the default browser back. linkOpener is thus not left empty, which
    // matters because openSiteAddress calls it without a check.
    linkOpener = opener != nullptr ? std::move (opener) : openInDefaultBrowser;
}

//==============================================================================
void AudioPluginAudioProcessorEditor::takeOverOrMakeWorkspace (bool makeNew)
{
    // Leaves the processor's kept slot empty whatever the outcome: the page is moved into this
    // editor or destroyed. If it is destroyed and makeNew is false, workspace stays null.
    auto& kept = audioProcessor.getKeptWorkspace();

    editorShell::KeptPage keptPage;
    keptPage.exists = kept.component != nullptr;
    keptPage.accessToken = kept.accessToken;
    keptPage.userName = kept.userName;
    keptPage.stateGeneration = kept.generation;
    keptPage.loadsLocalPage = false;   // the editor never makes local pages
    keptPage.presented = kept.component != nullptr && kept.component->isPagePresented();
    keptPage.snapshot = kept.snapshot;

    editorShell::EditorSession session;
    session.signedIn = isSignedIn();
    session.accessToken = getAccessToken();
    session.userName = audioProcessor.getSessionUserName();
    session.stateGeneration = audioProcessor.getStateGeneration();

    // Signed out, the page gets no state at all; the drawer builds its own copy.
    auto stateProvider = [this] { return WorkspaceStateBuilder (audioProcessor, *this).buildForPage(); };
    // These functions capture this, which is why a page taken over from an earlier editor is
    // activated with a new set.
    auto commandHandler = [this] (const juce::var& command) { handleWorkspaceCommand (command); };
    auto resourceProvider = [this] (const juce::String& path) { return provideWorkspaceResource (path); };
    auto catalogProvider = [this] (juce::int64 knownRevision) { return provideCatalog (knownRevision); };

    if (editorShell::mayTakeOverKeptPage (keptPage, session))
    {
        session.snapshot = makeWorkspaceSnapshot();   // only the reuse test reads it
        keptPageReusedUnchanged = editorShell::isKeptPageUnchanged (keptPage, session);
        workspace = std::move (kept.component);
        workspace->activate (stateProvider, commandHandler, resourceProvider, catalogProvider);
        // A page that may be taken over but no longer matches the session keeps its browser
        // component and only loads its content again.
        if (! keptPageReusedUnchanged)
        {
            workspace->invalidatePage();
            workspace->loadPage();
        }
    }
    else
    {
        // The unsuitable page is destroyed before a new one is made, so the two never exist side
        // by side.
        kept.component.reset();
        if (makeNew)
        {
            // Capturing, being armed to capture or being in the middle of a capture step each
            // count as busy, and the new page is told so when it is made.
            const auto busy = audioProcessor.isCapturing() || audioProcessor.isCaptureArmed() || audioProcessor.isCaptureStepBusy();
            workspace = std::make_unique<PluginWorkspaceComponent> (stateProvider, commandHandler, webViewLoader.getFullPathName(),
                                                                    resourceProvider, catalogProvider,
                                                                    audioProcessor.getPublicResources(), busy);
        }
    }

    // The access token and the user's details are not left in the processor once the decision is
    // made.
    kept.accessToken = {};
    kept.userName = {};
    kept.snapshot = {};
}

void AudioPluginAudioProcessorEditor::attachWorkspace()
{
    // The callbacks are wired before the page becomes a child. It is added without being shown, as
    // its visibility is decided separately. From the constructor the highlight has no index yet
    // (-1), which JUCE takes as adding the page on top of the children so far.
    wireWorkspaceCallbacks();
    // Under the tour highlight and every child the constructor adds after the page.
    addChildComponent (*workspace, getIndexOfChildComponent (&tourHighlight));
}

void AudioPluginAudioProcessorEditor::updateBluetoothMonitoringNotice()
{
    const juce::String notice (editorShell::bluetoothMonitoringNotice);
    // There is nothing to do when the output and the notice already agree. Over Bluetooth with
    // another notice showing, ours replaces it; off Bluetooth with ours showing, it is cleared;
    // off Bluetooth with another one showing, that one stays.
    const auto overBluetooth = audioProcessor.isBluetoothOutput();
    // Another notice stays until it is replaced; only ours is cleared.
    if (overBluetooth == (workspaceNotice == notice))
        return;
    workspaceNotice = overBluetooth ? notice : juce::String();
    // Without a page the text simply waits in workspaceNotice, which the destructor also saves for
    // the next editor.
    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
}
} // namespace qorm
