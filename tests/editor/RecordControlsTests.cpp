/*
 * Opens an editor for a chosen wrapper type and sign-in state, acts on its record controls and
 * checks what reaches the processor. A click passes through the button's callback, and
 * recordClick::decide is also tested alone with plain inputs, so the order of its rules is fixed
 * apart from the editor. The switch and menu tests change processor state, refresh or rebuild the
 * controls, and compare texts, ticks and enabled flags. Two of the tests depend on lifetime: a
 * play head must be detached before it is destroyed, and a menu result may arrive after its editor
 * has closed. The layout tests check the rectangles first as pure arithmetic and then on a real
 * group.
 */
#include "editor/ClassicPanels.h"
#include "tests/editor/StandInEditor.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;
using ButtonGroup = AudioPluginAudioProcessorEditor::ButtonGroup;

// One editor with its processor, built anew for each scenario so that armed or recording state
// cannot leak from one case into the next.
struct ControlsFixture : test::StandInEditor
{
    explicit ControlsFixture (Wrapper wrapper, bool signedIn = true) : StandInEditor (wrapper, signedIn) {}

    ButtonGroup& group() { return editor().getRecordControls(); }
    const TimelineProcessor& timeline() { return *host.processor; }
    // Calls the callback directly, without pointer events or the button's enabled check, so a
    // refusal seen in these tests comes from the click handling itself. The callback must be set:
    // calling an empty std::function throws.
    void click() { group().getRecordButton().onClick(); }
};

void makeClipActivity (AudioPluginAudioProcessor& p)
{
    // A pending clip replacement is enough for hasClipActivity to report true; no job has to run.
    p.getClipState().setPendingReplacement ("clip-1", {}, false, "Take.wav", "import", juce::var());
}

//==============================================================================
TEST (RecordControlsClick, RefusedClicksDoNothing)
{
    // The three reasons are crossed with both wrapper types, because the plug-in and the
    // standalone app act differently on an accepted click and both must do nothing here.
    enum class Refusal { signedOut, otherAccount, clipActivity };
    for (auto refusal : { Refusal::signedOut, Refusal::otherAccount, Refusal::clipActivity })
    {
        for (auto wrapper : { Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone })
        {
            ControlsFixture f (wrapper, refusal != Refusal::signedOut);
            // The token changes after the editor was opened, so the editor and the processor now
            // belong to different accounts.
            if (refusal == Refusal::otherAccount)
                f.processor().setAccessToken ("another-account");
            if (refusal == Refusal::clipActivity)
            {
                makeClipActivity (f.processor());
                ASSERT_TRUE (f.timeline().hasClipActivity());
            }
            // Compared before and after instead of with zero, so stops counted during setup do not
            // matter. An unchanged count shows that the refused click did not even try to stop a
            // capture.
            const auto stops = f.processor().getCaptureStopCount();
            f.click();
            const auto take = f.timeline().getTakeState();
            EXPECT_FALSE (take.captureArmed || take.captureStartRequested || take.capturing) << (int) refusal;
            EXPECT_FALSE (f.group().getRecordButton().isArmed()) << (int) refusal;
            EXPECT_EQ (f.processor().getCaptureStopCount(), stops) << (int) refusal;
        }
    }
}

TEST (RecordControlsClick, ActsByInstanceKind)
{
    {
        ControlsFixture f (Wrapper::wrapperType_Standalone);
        f.click();
        // The record button's request starts a take.
        EXPECT_TRUE (f.processor().isTakeStartPending());
        // The standalone path leaves a pending take start and never passes through the armed state
        // that the plug-in uses below.
        EXPECT_FALSE (f.timeline().getTakeState().captureArmed);
    }
    {
        // A plug-in: the first click arms for the host's next playback, the second,
        // before the host plays, only asks the editor to end the armed state.
        ControlsFixture f (Wrapper::wrapperType_VST3);
        f.click();
        EXPECT_TRUE (f.timeline().getTakeState().captureArmed);
        EXPECT_TRUE (f.timeline().getTakeState().captureStartRequested) << "armed for the host's next playback";
        EXPECT_EQ (f.group().getRecordButton().getCaption(), "Stop");
        EXPECT_TRUE (f.processor().isTakePrepared());
        EXPECT_TRUE (f.group().getRecordButton().isArmed());

        // No block is processed between the two clicks, so the capture is still waiting for
        // playback and there is no audio to keep.
        f.click();
        EXPECT_FALSE (f.timeline().getTakeState().captureArmed);
        EXPECT_FALSE (f.group().getRecordButton().isArmed());
        EXPECT_EQ (f.group().getRecordButton().getCaption(), "Record");
    }
    {
        // A voice that allows no new takes: the take cannot be prepared and nothing is armed.
        ControlsFixture f (Wrapper::wrapperType_VST3);
        // A limit of zero seconds makes preparing the take fail. Arming has to come after that
        // step, or the button would show an armed state that can never record.
        f.processor().setProcessingLimits (juce::JSON::parse (R"({"schema_version":2,"max_recording_seconds":0})"));
        f.click();
        EXPECT_FALSE (f.timeline().getTakeState().captureArmed);
        EXPECT_FALSE (f.group().getRecordButton().isArmed());
    }
}

TEST (RecordControlsClick, WithThePageAStartRequestedCaptureIsStoppedThroughTheDispatcher)
{
    ControlsFixture f (Wrapper::wrapperType_VST3);
    ASSERT_NE (f.editor().getWorkspace(), nullptr);
    // The capture is armed directly on the processor, so the click below is the first one and must
    // still be read as a stop.
    ASSERT_TRUE (f.processor().armCapture());
    ASSERT_TRUE (f.timeline().getTakeState().captureStartRequested);
    const auto stops = f.processor().getCaptureStopCount();
    f.click();
    // Exactly one more stop: a click that reached both the page and the plug-in path would count
    // twice.
    EXPECT_EQ (f.processor().getCaptureStopCount(), stops + 1);
    EXPECT_FALSE (f.processor().isCaptureArmed());
    EXPECT_TRUE (f.processor().isCaptureStopped());
    EXPECT_NE (f.group().getRecordButton().getCaption(), "Stop") << "a stop never arms again";
}

// Many rows also set a flag that a later rule would accept, so they fail if two rules change
// places. "page, capturing" sets standalone too, yet the page rule wins. Armed with a start
// requested gives stopThroughPage with a page, but disarm without one.
TEST (RecordControlsClick, TheRuleThatFitsFirstDecides)
{
    using recordClick::Action;
    using recordClick::Inputs;
    // The baseline passes the account checks, so a row lists only what differs from a signed-in,
    // idle plug-in without a page.
    const auto ready = []
    {
        Inputs in;
        in.signedIn = in.tokenMatches = true;
        return in;
    };
    // Each call changes a fresh copy of the baseline, so one row cannot affect another.
    const auto with = [ready] (auto change)
    {
        auto in = ready();
        change (in);
        return in;
    };
    const struct { const char* name; Inputs in; Action expected; } cases[] = {
        { "signed out", with ([] (Inputs& in) { in.signedIn = false; in.capturing = true; }), Action::nothing },
        { "another account", with ([] (Inputs& in) { in.tokenMatches = false; }), Action::nothing },
        { "bound to ARA", with ([] (Inputs& in) { in.boundToAra = true; in.hasPage = true; in.capturing = true; }), Action::nothing },
        { "a job running", with ([] (Inputs& in) { in.clipActivity = true; in.standalone = true; }), Action::nothing },
        { "page, capturing", with ([] (Inputs& in) { in.hasPage = true; in.capturing = true; in.standalone = true; }), Action::stopThroughPage },
        { "page, start requested", with ([] (Inputs& in) { in.hasPage = true; in.captureStartRequested = true; }), Action::stopThroughPage },
        { "page, only armed", with ([] (Inputs& in) { in.hasPage = true; in.captureArmed = true; }), Action::disarm },
        { "standalone", with ([] (Inputs& in) { in.standalone = true; in.capturing = true; }), Action::standaloneRequest },
        { "plug-in, capturing", with ([] (Inputs& in) { in.capturing = true; in.captureArmed = true; }), Action::finishTake },
        { "plug-in, armed", with ([] (Inputs& in) { in.captureArmed = true; in.captureStartRequested = true; }), Action::disarm },
        { "plug-in, idle", ready(), Action::arm },
        { "plug-in, page, idle", with ([] (Inputs& in) { in.hasPage = true; }), Action::arm },
    };
    for (const auto& c : cases)
        EXPECT_EQ (recordClick::decide (c.in), c.expected) << c.name;
}

TEST (RecordControlsClick, FinishingACaptureKeepsItsTakeOnlyOnceItHasAStartPosition)
{
    ControlsFixture f (Wrapper::wrapperType_VST3);
    auto& p = f.processor();
    test::FakePlayHead head;
    p.setPlayHead (&head);

    // Capturing, but no host block has given the take its start yet.
    p.enableRecording (true, false);
    ASSERT_TRUE (f.timeline().getTakeState().capturing);
    // Without a start position the take has no place on the timeline, so no file path may appear.
    // The block processed next still receives a start and a length, so this early call must not
    // end the capture.
    f.group().finishTake();
    EXPECT_TRUE (p.getUserRecordingFilePath().isEmpty());

    juce::AudioBuffer<float> block (2, 512);
    test::fill (block, 0.25f);
    juce::MidiBuffer midi;
    head.play (44100, 44100.0);
    p.processBlock (block, midi);
    // Both conditions come from the one processed block: the play head supplies the position and
    // the buffer supplies the recorded samples.
    ASSERT_TRUE (p.getCaptureStartPosition().has_value());
    ASSERT_GT (p.getRecordedLength(), 0);

    f.group().finishTake();
    EXPECT_FALSE (p.isCapturing());
    EXPECT_TRUE (p.isCaptureStopped());
    const juce::File written (p.getUserRecordingFilePath());
    EXPECT_TRUE (written.existsAsFile()) << written.getFullPathName();
    // The play head is a local declared after the fixture, so it is destroyed first. Without this
    // line the processor would be left with a dangling pointer during its own teardown.
    p.setPlayHead (nullptr);
}

//==============================================================================
TEST (RecordControlsSwitches, VisibilityFollowsTheInstanceKind)
{
    // Overdub shows in the plug-in and the standalone app, monitoring only in the standalone app,
    // and an undefined wrapper shows neither switch. The record button's caption is the same in
    // all three.
    const struct { Wrapper wrapper; bool overdub, monitor; } cases[] = {
        { Wrapper::wrapperType_VST3, true, false },
        { Wrapper::wrapperType_Standalone, true, true },
        { Wrapper::wrapperType_Undefined, false, false },
    };
    for (const auto& c : cases)
    {
        ControlsFixture f (c.wrapper);
        auto& group = f.group();
        EXPECT_EQ (group.getOverdubSwitch().isVisible(), c.overdub) << (int) c.wrapper;
        EXPECT_EQ (group.getMonitorSwitch().isVisible(), c.monitor) << (int) c.wrapper;
        EXPECT_EQ (group.getRecordButton().getCaption(), "Record");
    }
}

TEST (RecordControlsSwitches, TextsTooltipsAndEnabledRules)
{
    ControlsFixture f (Wrapper::wrapperType_Standalone);
    auto& group = f.group();
    auto& overdub = group.getOverdubSwitch();
    auto& monitor = group.getMonitorSwitch();
    EXPECT_EQ (overdub.getTitle(), "Overdub");
    EXPECT_EQ (overdub.getTooltip(), "Off: stop at the next clip. On: replace existing audio in the recorded range.");
    EXPECT_EQ (overdub.getDescription(), "Recording stops at the next clip.");
    EXPECT_EQ (monitor.getTitle(), "Monitor microphone");
    EXPECT_EQ (monitor.getTooltip(), "Listen to your microphone through headphones.");
    EXPECT_EQ (monitor.getDescription(), "Microphone monitoring off.");
    EXPECT_EQ (monitor.getButtonText(), "Monitor");
    EXPECT_TRUE (overdub.isEnabled());
    EXPECT_TRUE (monitor.isEnabled());

    f.processor().setMonitoringRequestPending (true);
    // The processor setters are followed by an explicit refresh throughout this test, since
    // updateRecordingControls is what brings texts and enabled flags in line with the processor.
    group.updateRecordingControls();
    EXPECT_EQ (monitor.getButtonText(), "Starting...");
    // The switch already shows as on while the request is only pending, so the user sees that the
    // click was taken.
    EXPECT_TRUE (monitor.getToggleState());
    EXPECT_EQ (monitor.getDescription(), "Starting microphone monitoring.");
    f.processor().setMonitoringRequestPending (false);

    f.processor().setBluetoothOutput (true);
    group.updateRecordingControls();
    // One text serves as both tooltip and description, so a screen reader gives the same reason as
    // the mouse hint.
    const juce::String bluetooth = "Live tuning is off over Bluetooth. Use wired headphones or an audio interface to hear yourself.";
    EXPECT_EQ (monitor.getTooltip(), bluetooth);
    EXPECT_EQ (monitor.getDescription(), bluetooth);
    f.processor().setBluetoothOutput (false);

    // A waiting take start disables both; clip activity too.
    const auto generation = f.processor().beginTakeStartRequest();
    group.updateRecordingControls();
    EXPECT_FALSE (overdub.isEnabled());
    EXPECT_FALSE (monitor.isEnabled());
    f.processor().finishTakeStartRequest (generation);
    group.updateRecordingControls();
    EXPECT_TRUE (overdub.isEnabled());

    makeClipActivity (f.processor());
    group.updateRecordingControls();
    EXPECT_FALSE (overdub.isEnabled());
    EXPECT_FALSE (monitor.isEnabled());
}

TEST (RecordControlsSwitches, OverdubChangesReachTheProcessorOnlyWhileTheCaptureIsIdle)
{
    ControlsFixture f (Wrapper::wrapperType_VST3);
    auto& overdub = f.group().getOverdubSwitch();
    ASSERT_FALSE (f.processor().getRecordOverExistingClips());

    // A real click flips a toggle before its callback runs. Setting the state silently and then
    // calling onClick repeats that order and runs the handler exactly once.
    overdub.setToggleState (true, juce::dontSendNotification);
    overdub.onClick();
    EXPECT_TRUE (f.processor().getRecordOverExistingClips());
    EXPECT_EQ (overdub.getDescription(), "Recording replaces the recorded range of existing clips.");

    // Busy: the flag stays and the switch snaps back to it.
    ASSERT_TRUE (f.processor().armCapture());
    overdub.setToggleState (false, juce::dontSendNotification);
    overdub.onClick();
    EXPECT_TRUE (f.processor().getRecordOverExistingClips());
    // The switch was set to off just above, so reading on here proves that the handler wrote the
    // processor's value back to it.
    EXPECT_TRUE (overdub.getToggleState());
    EXPECT_FALSE (overdub.isEnabled());
}

TEST (RecordControlsSwitches, TheMonitorSwitchAsksTheEditor)
{
    ControlsFixture f (Wrapper::wrapperType_Standalone);
    auto& monitor = f.group().getMonitorSwitch();
    monitor.setToggleState (true, juce::dontSendNotification);
    monitor.onClick();
    // Switching on asks about headphones first.
    EXPECT_NE (f.editor().getMonitoringPrompt(), nullptr);
}

TEST (RecordControlsMenu, ItemsFollowTheFlagAndResultsNeedALiveEditorAndAnIdleCapture)
{
    ControlsFixture f (Wrapper::wrapperType_VST3);
    auto& group = f.group();
    // Builds the menu anew on each call and flattens it into one string, so "Overdub e-" reads as
    // enabled and not ticked.
    const auto items = [&]
    {
        juce::StringArray out;   // e: enabled, t: ticked
        const auto menu = group.buildRecordModeMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            out.add (it.getItem().text + (it.getItem().isEnabled ? " e" : " -") + (it.getItem().isTicked ? "t" : "-"));
        return out.joinIntoString (", ");
    };
    EXPECT_EQ (items(), "Record until next clip et, Overdub e-");

    // The result function is static and takes a handle instead of the editor, because a menu
    // answers later, when the editor may be gone.
    const auto handle = EditorHandle::forEditor (&f.editor());
    ButtonGroup::applyRecordModeResult (handle, 2);
    EXPECT_TRUE (f.processor().getRecordOverExistingClips());
    EXPECT_TRUE (group.getOverdubSwitch().getToggleState());
    EXPECT_EQ (items(), "Record until next clip e-, Overdub et");
    // Zero is what a JUCE menu reports when it is dismissed without a choice, so the overdub flag
    // set by result 2 must survive it.
    ButtonGroup::applyRecordModeResult (handle, 0);
    EXPECT_TRUE (f.processor().getRecordOverExistingClips());

    ASSERT_TRUE (f.processor().armCapture());
    // Arming disables both items but leaves the tick, so the menu still shows which mode the
    // capture uses.
    EXPECT_EQ (items(), "Record until next clip --, Overdub -t");
    // The capture may become busy while the menu is open, so the result is checked again when it
    // arrives, not only when the items were built.
    ButtonGroup::applyRecordModeResult (handle, 1);
    EXPECT_TRUE (f.processor().getRecordOverExistingClips()) << "busy";


    ControlsFixture closed (Wrapper::wrapperType_VST3);
    const auto gone = EditorHandle::forEditor (&closed.editor());
    // The handle was taken while the editor was open. The processor outlives the editor, so its
    // flag can still be read to show that nothing was applied.
    closed.host.close();
    ButtonGroup::applyRecordModeResult (gone, 2);
    EXPECT_FALSE (closed.processor().getRecordOverExistingClips()) << "the editor closed";
}

//==============================================================================
TEST (RecordControlsLayout, WorkspaceStripsAndTheClassicMargins)
{
    using recordControlsLayout::workspace;
    using R = juce::Rectangle<int>;
    // Strips are taken from the bottom, 34 high, monitor first and overdub above it; the button
    // gets the rest less a gap of 6. At height 150 with both: 150 - 34 - 34 - 6 = 76. With no
    // strips there is no gap either. At height 50 the monitor takes 34, overdub the last 16, and
    // the button ends at zero instead of a negative height. At 38, the 4 left over are less than
    // the gap, so it is zero again.
    const struct { int h; bool monitor, overdub; R monitorBounds, overdubBounds, button; } cases[] = {
        { 150, true, true, { 0, 116, 100, 34 }, { 0, 82, 100, 34 }, { 0, 0, 100, 76 } },
        { 150, false, true, {}, { 0, 116, 100, 34 }, { 0, 0, 100, 110 } },
        { 150, false, false, {}, {}, { 0, 0, 100, 150 } },
        { 50, true, true, { 0, 16, 100, 34 }, { 0, 0, 100, 16 }, { 0, 0, 100, 0 } },
        { 38, false, true, {}, { 0, 4, 100, 34 }, { 0, 0, 100, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto placed = workspace (100, c.h, c.monitor, c.overdub);
        EXPECT_EQ (placed.monitor, c.monitorBounds) << c.h;
        EXPECT_EQ (placed.overdub, c.overdubBounds) << c.h;
        EXPECT_EQ (placed.button, c.button) << c.h;
    }
    // This leaves margins of 20 on the left, 51 at the top, 9 on the right (200 - 191) and 24 at
    // the bottom (160 - 136).
    EXPECT_EQ (recordControlsLayout::classic ({ 0, 0, 200, 160 }), R (20, 51, 171, 85));
}

TEST (RecordControlsLayout, TheEditorPlacesTheGroupsSwitchesInTheWorkspaceLayout)
{
    ControlsFixture f (Wrapper::wrapperType_Standalone);
    auto& group = f.group();
    ASSERT_EQ (group.getParentComponent(), &f.editor());
    // Resizing a JUCE component lays it out at once, so the bounds can be read on the next line.
    // The numbers follow the strip arithmetic: 200 - 34 = 166, 166 - 34 = 132, and 132 - 6 = 126
    // for the button.
    group.setSize (120, 200);
    EXPECT_EQ (group.getMonitorSwitch().getBounds(), juce::Rectangle<int> (0, 166, 120, 34));
    EXPECT_EQ (group.getOverdubSwitch().getBounds(), juce::Rectangle<int> (0, 132, 120, 34));
    EXPECT_EQ (group.getRecordButton().getBounds(), juce::Rectangle<int> (0, 0, 120, 126));
}
} // namespace
} // namespace qorm
