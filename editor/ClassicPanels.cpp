/*
 * Draws and drives the classic layout's native panels: a top bar with menu and mute toggle, a text
 * area, and a bottom bar whose record controls also serve the workspace page. Clicks are passed to
 * the processor or the editor, and updateRecordingControls then reads the processor again to set
 * what the switches show. A record click is first gathered into plain inputs, then judged by
 * recordClick::decide, which changes nothing, and then carried out by recordClicked. Menus answer
 * after the call that opened them has returned, so their handlers go through an editor handle and
 * stop when the window is gone.
 */
#include "editor/ClassicPanels.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
namespace classicArtwork
{
// Drawn once, on the first call, and shared afterwards: copies of a juce::Image refer to the same
// pixels, so returning it by value is cheap, and drawing on the result would change it for every
// user.
juce::Image wordMark()
{
    static const juce::Image image = []
    {
        juce::Image im (juce::Image::ARGB, 1712, 250, true);
        juce::Graphics g (im);
        g.setColour (juce::Colours::white);
        g.setFont (juce::FontOptions (220.0f, juce::Font::bold));
        g.drawText ("QORM", im.getBounds(), juce::Justification::centred);
        return im;
    }();
    return image;
}

// Both colours are drawn on the first call, whichever one is asked for, and are then kept and
// shared.
juce::Image muteIcon (bool orange)
{
    static const auto draw = [] (juce::Colour colour)
    {
        juce::Image im (juce::Image::ARGB, 400, 400, true);
        juce::Graphics g (im);
        g.setColour (colour);
        juce::Path speaker;
        speaker.addRectangle (60.0f, 150.0f, 70.0f, 100.0f);
        speaker.addTriangle (130.0f, 150.0f, 230.0f, 60.0f, 230.0f, 340.0f);
        // The two triangles share the edge from (130, 150) to (230, 340) and together fill the
        // cone, which grows from 100 high at the box to 280 high on the right.
        speaker.addTriangle (130.0f, 150.0f, 230.0f, 340.0f, 130.0f, 250.0f);
        g.fillPath (speaker);
        g.drawLine (260.0f, 120.0f, 360.0f, 280.0f, 28.0f);
        return im;
    };
    static const juce::Image grey = draw (juce::Colour (0xff8a8d91)), amber = draw (juce::Colour (0xffff8c1a));
    return orange ? amber : grey;
}
} // namespace classicArtwork

namespace
{
// The gradient spans the component's whole height, but the fill stops at maxHeight. At a height of
// 300 and a limit of 200, painting ends two thirds of the way towards the bottom colour.
void fillVerticalGradient (juce::Graphics& g, juce::Component& c, int maxHeight, juce::Colour top, juce::Colour bottom)
{
    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) c.getHeight(), false));
    g.fillRect (0, 0, c.getWidth(), juce::jmin (c.getHeight(), maxHeight));
}

// One row and one column of one fraction each give the item the whole area, less its own margin.
juce::Grid oneCellGrid (juce::GridItem item)
{
    juce::Grid grid;
    grid.templateRows = { juce::Grid::TrackInfo (juce::Grid::Fr (1)) };
    grid.templateColumns = { juce::Grid::TrackInfo (juce::Grid::Fr (1)) };
    grid.items = { item };
    return grid;
}

// The guard states and the clip activity, as the timeline reads them.
const TimelineProcessor& timeline (const AudioPluginAudioProcessor& p) { return p; }

// The record mode is not a parameter, so the host is told that other state has changed; a host may
// use this to mark its project as modified.
void tellHostStateChanged (AudioPluginAudioProcessor& processor)
{
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}
} // namespace

//==============================================================================
namespace recordControlsLayout
{
// Stacks from the bottom up: the monitor strip, the overdub strip above it, a gap of 6, and the
// button in what remains. With a height of 120 and both strips shown, monitor starts at 86,
// overdub at 52, and the button is 46 high.
Placement workspace (int width, int height, bool monitorShown, bool overdubShown)
{
    Placement placement;
    auto h = height;
    if (monitorShown)
    {
        // Each strip takes at most the height that is left, so h does not go below zero. At a
        // height of 40 with both shown, monitor gets 34, overdub 6 and the button 0.
        const auto strip = juce::jmin (h, 34);
        placement.monitor = { 0, h - strip, width, strip };
        h -= strip;
    }
    if (overdubShown)
    {
        const auto strip = juce::jmin (h, 34);
        placement.overdub = { 0, h - strip, width, strip };
        h -= strip;
        h -= juce::jmin (h, 6);
    }
    placement.button = { 0, 0, width, h };
    return placement;
}

// A temporary component takes the button's place, so the grid can work out the bounds without
// moving a real control. Margins run top, right, bottom, left: an area of 200 by 150 at the origin
// gives x 20, y 51, width 171, height 75.
juce::Rectangle<int> classic (juce::Rectangle<int> area)
{
    juce::Component cell;
    oneCellGrid (juce::GridItem (cell).withMargin (juce::GridItem::Margin (51.0f, 9.0f, 24.0f, 20.0f))).performLayout (area);
    return cell.getBounds();
}
} // namespace recordControlsLayout

//==============================================================================
AudioPluginAudioProcessorEditor::TopPanel::TopPanel (AudioPluginAudioProcessorEditor& e, AudioPluginAudioProcessor& p)
    : editor (e), processor (p)
{
    const auto grey = classicArtwork::muteIcon (false), orange = classicArtwork::muteIcon (true);
    muteToggle.setClickingTogglesState (true);
    // ImageButton shows its down image while toggled on as well as while pressed, so orange marks
    // both. The closing zero is the alpha threshold, which lets clicks on transparent pixels
    // count.
    muteToggle.setImages (false, true, true, grey, 1.0f, {}, grey, 0.75f, {}, orange, 1.0f, {}, 0.0f);
    // The button has already flipped itself when onClick runs, so the toggle state read here is
    // the new one.
    muteToggle.onClick = [this] { processor.showOriginal (muteToggle.getToggleState()); };

    wordMark.setImage (classicArtwork::wordMark(), juce::RectanglePlacement::centred);

    versionLabel.setFont (juce::FontOptions (11.5f));
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (0xf0bcbec0));
    versionLabel.setText ("v2.0.3", juce::dontSendNotification);
    versionLabel.setAlpha (0.25f);

    juce::Path lines;
    for (auto y : { 0.0f, 4.8f, 9.6f })
        lines.addRectangle (0.0f, y, 16.0f, 1.0f);
    hamburger.setPath (lines);
    hamburger.setFill (juce::Colour (0xbfffffff));
    // DrawableButton keeps its own copy of the drawable, so the path and fill have to be set
    // before this call.
    menuButton.setImages (&hamburger);
    menuButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0x00000000));
    menuButton.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0xff808080).withAlpha (0.3f));
    menuButton.setAlpha (0.55f);
    menuButton.onClick = [this] { showDropdownMenu(); };

    menuLook.setColour (juce::PopupMenu::textColourId, juce::Colour (0xffdbdee1));
    menuLook.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff5865f2));
    menuLook.setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffffffff));
    menuLook.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff2c2f33).withAlpha (0.97f));

    addAndMakeVisible (wordMark);
    addAndMakeVisible (versionLabel);
    addAndMakeVisible (menuButton);
    // Under ARA and in the standalone program the toggle is never added or made visible, and
    // resized then skips it.
    if (! processor.isBoundToARA() && ! processor.isStandaloneWrapper())
        addAndMakeVisible (muteToggle);
}

// An open menu draws with menuLook, which belongs to this panel, so menus are dismissed before the
// panel's members are destroyed.
AudioPluginAudioProcessorEditor::TopPanel::~TopPanel() { juce::PopupMenu::dismissAllActiveMenus(); }

void AudioPluginAudioProcessorEditor::TopPanel::paint (juce::Graphics& g)
{
    fillVerticalGradient (g, *this, 100, juce::Colour (0xff20201f), juce::Colour (0xff000000));
}

void AudioPluginAudioProcessorEditor::TopPanel::resized()
{
    const auto mid = getHeight() / 2;
    versionLabel.setJustificationType (juce::Justification::topLeft);
    versionLabel.setBounds (0, 0, 60, 23);

    const auto image = wordMark.getImage();
    // The word mark is shown at a quarter of its drawn size, cut to whole pixels: 1712 by 250
    // becomes 428 by 62. An invalid image gets empty bounds.
    const auto w = image.isValid() ? (int) (image.getWidth() * 0.25) : 0;
    const auto h = image.isValid() ? (int) (image.getHeight() * 0.25) : 0;
    wordMark.setBounds ((getWidth() - w) / 2, (getHeight() - h) / 2, w, h);

    menuButton.setBounds (35, mid - 12, 30, 25);
    // The toggle is placed from the menu button's right edge: 35 plus 30 is 65, and the gap of 25
    // puts it at 90.
    if (muteToggle.isVisible())
        muteToggle.setBounds (menuButton.getRight() + 25, mid - 12, 55, 25);
}

// Built anew for each opening, so the ticked scale is the editor's current one. An Audio Unit v3
// or an ARA instance gets no scale entries, only the log-out item.
juce::PopupMenu AudioPluginAudioProcessorEditor::TopPanel::buildDropdownMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLook);
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_AudioUnitv3 && ! processor.isBoundToARA())
    {
        juce::PopupMenu scale;
        // The option ids come back unchanged as menu results, so they have to stay within the 1 to
        // 4 that applyMenuResult accepts.
        for (const auto& option : editor.getScaleOptions())
            scale.addItem (option.id, option.label, true, option.id == editor.getSizeId());
        menu.addSubMenu ("Scale Window", scale, true);
    }
    menu.addItem (logOutItemId, "Log Out", true, false);
    return menu;
}

void AudioPluginAudioProcessorEditor::TopPanel::showDropdownMenu()
{
    auto options = juce::PopupMenu::Options().withTargetComponent (&menuButton);
    // In an Audio Unit v3 the menu is shown as a child of the editor instead of in a desktop
    // window of its own.
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_AudioUnitv3)
        options = options.withParentComponent (&editor);
    buildDropdownMenu().showMenuAsync (options, [handle = EditorHandle::forEditor (&editor)] (int result)
                                       { applyMenuResult (handle, result); });
}

void AudioPluginAudioProcessorEditor::TopPanel::applyMenuResult (const EditorHandle& handle, int result)
{
    auto* e = handle.editor();
    if (e == nullptr)
        return;
    // A dismissed menu gives 0, which matches neither branch. logOutItemId must stay outside this
    // range, or logging out would be taken for a scale.
    if (result >= 1 && result <= 4)
    {
        e->setUiScale (result);
        e->getTopPanel().resized();
    }
    else if (result == logOutItemId)
    {
        e->signOut();
    }
}

//==============================================================================
AudioPluginAudioProcessorEditor::MainPanel::MainPanel (AudioPluginAudioProcessorEditor&)
{
    addAndMakeVisible (text);
    text.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff000000));
    text.setJustification (juce::Justification::centred);
    text.setMultiLine (true, true);
    text.setText ("Ready for Processing...", false);
    text.moveCaretToEnd();
}

void AudioPluginAudioProcessorEditor::MainPanel::resized() { oneCellGrid (juce::GridItem (text)).performLayout (getLocalBounds()); }

//==============================================================================
AudioPluginAudioProcessorEditor::ButtonGroup::ButtonGroup (AudioPluginAudioProcessorEditor& e)
    : editor (e), recordButton (e.getProcessor().isBoundToARA() ? "Capture" : "Record")
{
    addAndMakeVisible (recordButton);
    // Both switches start hidden; the updateRecordingControls call at the end of the constructor
    // shows those that suit this instance.
    addChildComponent (overdubSwitch);
    addChildComponent (monitorSwitch);
    overdubSwitch.setTitle ("Overdub");
    overdubSwitch.setTooltip ("Off: stop at the next clip. On: replace existing audio in the recorded range.");
    monitorSwitch.setTitle ("Monitor microphone");
    monitorSwitch.setTooltip (monitorTooltip);

    monitorSwitch.onClick = [this] { editor.requestStandaloneMonitoring (monitorSwitch.getToggleState(), false); };
    overdubSwitch.onClick = [this] { overdubClicked(); };
    recordButton.onSecondaryClick = [this] { showRecordModeMenu(); };
    recordButton.onClick = [this] { recordClicked(); };
    updateRecordingControls();
}

// Decides whether overdub is offered at all: the switch's visibility and room, its click and the
// opening of the record mode menu depend on it.
bool AudioPluginAudioProcessorEditor::ButtonGroup::isInteractiveRecordingInstance (const AudioPluginAudioProcessor& p)
{
    return ! p.isSecondary() && ! p.isTimelineClip() && ! p.isBoundToARA() && p.hasKnownWrapper();
}

// A take counts as busy before it captures anything: an armed, requested or pending start is
// enough. This keeps the record mode from changing between arming and recording.
bool AudioPluginAudioProcessorEditor::ButtonGroup::isCaptureBusy (const AudioPluginAudioProcessor& p)
{
    const auto take = timeline (p).getTakeState();
    return take.capturing || take.takeStartPending || take.captureArmed || take.captureStartRequested;
}

// The processor is changed before the host is told, so a host that reads the state in response
// gets the new mode.
void AudioPluginAudioProcessorEditor::ButtonGroup::setOverdub (AudioPluginAudioProcessor& p, bool overdub)
{
    p.setRecordOverExistingClips (overdub);
    tellHostStateChanged (p);
}

// Sets both switches from the processor's state. The toggles are set without notification, so no
// onClick fires and this can be called from the click handlers without looping.
void AudioPluginAudioProcessorEditor::ButtonGroup::updateRecordingControls()
{
    auto& p = editor.getProcessor();
    const auto busy = isCaptureBusy (p);
    const auto idle = ! timeline (p).hasClipActivity();

    const auto overdub = p.getRecordOverExistingClips();
    overdubSwitch.setVisible (isInteractiveRecordingInstance (p));
    overdubSwitch.setToggleState (overdub, juce::dontSendNotification);
    overdubSwitch.setEnabled (! busy && idle);
    overdubSwitch.setDescription (overdub ? "Recording replaces the recorded range of existing clips."
                                          : "Recording stops at the next clip.");

    const auto bluetooth = p.isBluetoothOutput();
    const auto monitoringOn = p.isStandaloneMonitoringActive();
    const auto starting = p.isMonitoringRequestPending();
    monitorSwitch.setVisible (isPrimaryStandaloneProcessor (p));
    // A start still pending is shown as on, so the switch does not spring back after the click
    // while the request is under way.
    monitorSwitch.setToggleState (monitoringOn || starting, juce::dontSendNotification);
    monitorSwitch.setButtonText (starting ? "Starting..." : "Monitor");
    // A running take alone leaves the switch usable; what a click then does is the editor's.
    const auto take = timeline (p).getTakeState();
    const auto takeWaiting = take.takeStartPending || take.captureArmed || take.captureStartRequested;
    // While monitoring is on or starting, the switch stays usable so that it can be turned off. An
    // armed take therefore disables it only when monitoring is off.
    monitorSwitch.setEnabled (monitoringOn || starting || (! takeWaiting && idle));
    // The first match wins: Bluetooth output outranks active monitoring, which outranks a pending
    // start.
    monitorSwitch.setDescription (bluetooth      ? bluetoothText
                                  : monitoringOn ? "Microphone monitoring on. Use headphones."
                                  : starting     ? "Starting microphone monitoring."
                                                 : "Microphone monitoring off.");
    monitorSwitch.setTooltip (bluetooth ? bluetoothText : monitorTooltip);
}

void AudioPluginAudioProcessorEditor::ButtonGroup::resized()
{
    auto& p = editor.getProcessor();
    // Without a workspace page only the record button is placed, inside the classic margins.
    if (editor.getWorkspace() == nullptr)
        return recordButton.setBounds (recordControlsLayout::classic (getLocalBounds()));

    // These are the same tests that set the switches' visibility in updateRecordingControls. They
    // must stay in step, or a strip would be kept for a hidden switch or a visible one would get
    // no room.
    const auto monitorShown = isPrimaryStandaloneProcessor (p), overdubShown = isInteractiveRecordingInstance (p);
    const auto placement = recordControlsLayout::workspace (getWidth(), getHeight(), monitorShown, overdubShown);
    if (monitorShown)
        monitorSwitch.setBounds (placement.monitor);
    if (overdubShown)
        overdubSwitch.setBounds (placement.overdub);
    recordButton.setBounds (placement.button);
    updateRecordingControls();
}

// The switch has already flipped by now. If the change is refused, the update at the end sets it
// back to the mode the processor holds.
void AudioPluginAudioProcessorEditor::ButtonGroup::overdubClicked()
{
    auto& p = editor.getProcessor();
    if (isInteractiveRecordingInstance (p) && ! isCaptureBusy (p))
        setOverdub (p, overdubSwitch.getToggleState());
    updateRecordingControls();
}

// The ids 1 and 2 are read back by applyRecordModeResult. One of the two entries is ticked, and
// both are greyed out while a capture is busy.
juce::PopupMenu AudioPluginAudioProcessorEditor::ButtonGroup::buildRecordModeMenu() const
{
    auto& p = editor.getProcessor();
    const auto enabled = ! isCaptureBusy (p);
    const auto overdub = p.getRecordOverExistingClips();
    juce::PopupMenu menu;
    menu.addItem (1, "Record until next clip", enabled, ! overdub);
    menu.addItem (2, "Overdub", enabled, overdub);
    return menu;
}

void AudioPluginAudioProcessorEditor::ButtonGroup::showRecordModeMenu()
{
    if (! isInteractiveRecordingInstance (editor.getProcessor()))
        return;
    buildRecordModeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&recordButton),
                                         [handle = EditorHandle::forEditor (&editor)] (int result)
                                         { applyRecordModeResult (handle, result); });
}

// Busy is tested here again because a capture can start while the menu is open. A dismissed menu
// gives 0 and changes nothing.
void AudioPluginAudioProcessorEditor::ButtonGroup::applyRecordModeResult (const EditorHandle& handle, int result)
{
    auto* e = handle.editor();
    if (e == nullptr || (result != 1 && result != 2))
        return;
    auto& p = e->getProcessor();
    // A busy capture keeps its mode, but the controls still show what holds.
    if (! isCaptureBusy (p))
        setOverdub (p, result == 2);
    e->getRecordControls().updateRecordingControls();
}

void AudioPluginAudioProcessorEditor::ButtonGroup::recordClicked()
{
    auto& p = editor.getProcessor();
    const auto& token = editor.getAccessToken();
    // One snapshot of the take fills all three take inputs below, so they describe the same
    // moment.
    const auto take = timeline (p).getTakeState();
    recordClick::Inputs in;
    in.signedIn = editor.isSignedIn();
    // An empty token never matches, so an editor and a processor that both hold none do not pass
    // as the same account.
    in.tokenMatches = token.isNotEmpty() && token == p.getAccessToken();
    in.boundToAra = p.isBoundToARA();
    in.clipActivity = timeline (p).hasClipActivity();
    in.hasPage = editor.getWorkspace() != nullptr;
    in.standalone = p.isStandaloneWrapper();
    in.capturing = take.capturing;
    in.captureArmed = take.captureArmed;
    in.captureStartRequested = take.captureStartRequested;

    const auto action = recordClick::decide (in);
    switch (action)
    {
        case recordClick::Action::nothing:
            return;
        case recordClick::Action::stopThroughPage:
            return editor.handleWorkspaceCommand (juce::var ("stop"));
        case recordClick::Action::standaloneRequest:
            return editor.confirmRecordReplacement (false);
        // These three actions share the steps after the switch; the other cases have returned by
        // then.
        case recordClick::Action::arm:
        case recordClick::Action::disarm:
        case recordClick::Action::finishTake:
            break;
    }

    p.syncActiveClipResult();
    if (action == recordClick::Action::finishTake)
        return finishTake();
    if (action == recordClick::Action::disarm)
        return editor.updateRecordButton();
    // A refused preparation stops before the request is raised, so the button is not shown as
    // armed for a take that cannot start.
    if (! p.prepareTakeCapture())
        return;
    p.raiseCaptureRequest();
    recordButton.setArmed (true);
    recordButton.repaint();
    editor.armCapture();
}

void AudioPluginAudioProcessorEditor::ButtonGroup::finishTake()
{
    auto& p = editor.getProcessor();
    // Without a start position there is no take to finish, so the views and the processor are left
    // alone.
    if (! p.getCaptureStartPosition().has_value())
        return;
    editor.getVisualizer().refresh (true);
    editor.updateRecordButton();
    // The take is finished here, on the one road every ended take takes, so the
    // recording finaliser finds nothing left to write.
    p.finishRecordedTake();
}

namespace recordClick
{
// The order of the tests is the rule, since each sees only what the earlier ones let through. A
// standalone take in progress is stopped through the page if there is one, and otherwise becomes a
// standalone request; a plug-in without a page finishes the take itself.
Action decide (const Inputs& in)
{
    if (! in.signedIn || ! in.tokenMatches || in.boundToAra || in.clipActivity)
        return Action::nothing;
    // An armed capture whose start was not yet requested does not count here, so in a plug-in with
    // a page it falls through to the last line and is disarmed.
    if (in.hasPage && (in.capturing || in.captureStartRequested))
        return Action::stopThroughPage;
    if (in.standalone)
        return Action::standaloneRequest;
    // Tested before captureArmed, so a take that is both capturing and armed is finished, not
    // disarmed.
    if (in.capturing)
        return Action::finishTake;
    return in.captureArmed ? Action::disarm : Action::arm;
}
} // namespace recordClick

//==============================================================================
AudioPluginAudioProcessorEditor::BottomPanel::BottomPanel (AudioPluginAudioProcessorEditor& editor)
    : sliderGroup (editor), middleGroup (editor), buttonGroup (editor)
{
    addAndMakeVisible (sliderGroup);
    addAndMakeVisible (middleGroup);
    addAndMakeVisible (buttonGroup);
    setOpaque (true);
}

void AudioPluginAudioProcessorEditor::BottomPanel::paint (juce::Graphics& g)
{
    fillVerticalGradient (g, *this, 200, juce::Colour (0xff000000), juce::Colour (0xff20201f));
}

void AudioPluginAudioProcessorEditor::BottomPanel::resized()
{
    using Track = juce::Grid::TrackInfo;
    using Fr = juce::Grid::Fr;
    juce::Grid grid;
    grid.templateRows = { Track (Fr (1)) };
    // The columns share the width 2 to 3 to 4: a panel 900 wide gives 200, 300 and 400 before
    // margins.
    grid.templateColumns = { Track (Fr (2)), Track (Fr (3)), Track (Fr (4)) };
    // The record controls keep their cell also while the editor holds them; the
    // editor's own layout places them then.
    const juce::GridItem::Margin buttonMargin (0.0f, 0.0f, 0.0f, 10.0f);
    // The empty item holds the first cell while the record controls have another parent. Without
    // it the middle group would move into the first column and the sliders into the second.
    grid.items = { buttonGroup.getParentComponent() == this ? juce::GridItem (buttonGroup).withMargin (buttonMargin)
                                                            : juce::GridItem().withMargin (buttonMargin),
                   juce::GridItem (middleGroup),
                   juce::GridItem (sliderGroup).withMargin (juce::GridItem::Margin (0.0f, 5.0f, 0.0f, 15.0f)) };
    grid.performLayout (getLocalBounds());
}
} // namespace qorm
