/*
 * Drives a real editor over a real processor and checks that state changes reach the native side:
 * the strip and its fade, the drawer, the connection overlay, the record request and the capture
 * stop. Two fixtures carry the work. One presents the page and replaces the editor's timer clock,
 * so a fade moves only when a test adds to the time; the other arms a capture and feeds it blocks
 * by hand under a fake play head. Tests change the state first, then call the editor method that
 * reads it, then look at the widgets.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/ClassicPanels.h"
#include "core/JsonValues.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/MessageLoop.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;

// Replaces the clip id and the view and keeps the other members of the presentation. The tests
// that use it call updateWorkspaceTimelineLayout afterwards, so that the editor lays itself out
// for the new view.
void setView (AudioPluginAudioProcessor& p, const juce::String& view)
{
    auto& clip = p.getClipState();
    auto presentation = clip.presentation();
    // getDynamicObject returns null for anything but an object, so a presentation of another type
    // is replaced before its properties are set.
    if (! isJsonObject (presentation))
        presentation = juce::var (new juce::DynamicObject());
    presentation.getDynamicObject()->setProperty ("clipId", clip.clipId());
    presentation.getDynamicObject()->setProperty ("view", view);
    clip.setPresentation (presentation);
}

// A stereo buffer filled with one constant level; 44100 samples are one second at the rate the
// tests prepare.
juce::AudioBuffer<float> take (int samples)
{
    juce::AudioBuffer<float> audio (2, samples);
    test::fill (audio, 0.2f);
    return audio;
}

// A signed-in editor whose page has been presented and revealed in a library view,
// so that the native strip stands under it. Its clock is the test's.
struct RevealedEditor
{
    explicit RevealedEditor (Wrapper wrapper = Wrapper::wrapperType_VST3) : host (wrapper)
    {
        host.signIn();
        host.open();
        // The clock reads the member through this on each call, so the fixture must stay where it
        // was built. It is set before the strip is shown, so the reveal already runs on the test's
        // time.
        editor().setTimerClock ([this] { return now; });
        host.showTimelineStrip();
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    AudioPluginAudioProcessor& processor() { return *host.processor; }

    test::EditorHost host;
    // In milliseconds. The value only has to be a fixed start; the tests work with differences
    // from it.
    double now = 10000.0;
};

//==============================================================================
TEST (PageStateStripFade, TheStripFadesOnlyWithMotionAndTheViewportCanEndOrStartTheFade)
{
    // Four ways for the strip to leave: without a fade, cut short during the hold, faded early by
    // skipping the rest of the hold, and faded after the full hold. Each way gets a fresh editor,
    // since a fade leaves state behind.
    enum class Then { reducedMotion, quick, otherProfile, runOut };
    for (const auto then : { Then::reducedMotion, Then::quick, Then::otherProfile, Then::runOut })
    {
        SCOPED_TRACE ((int) then);
        RevealedEditor f;
        auto& editor = f.editor();
        editor.setSize (editor.getWidth(), editor.getHeight());
        ASSERT_TRUE (editor.isTimelineShown());
        ASSERT_TRUE (editor.getVisualizer().isVisible());
        if (then == Then::reducedMotion)
            editor.getVisualizer().setReduceMotion (true);

        // Home is not a library view, so the layout update has to take the strip away. The
        // visualizer is hidden at once in all four ways; what fades is the transition that stands
        // in for it.
        setView (f.processor(), "home");
        editor.updateWorkspaceTimelineLayout();
        EXPECT_FALSE (editor.wantsTimelineStrip());
        EXPECT_FALSE (editor.getVisualizer().isVisible()) << "the page takes the strip's place";

        if (then == Then::reducedMotion)
        {
            EXPECT_FALSE (editor.isTimelineFading());
            EXPECT_FALSE (editor.getTimelineTransition().isRunning()) << "no snapshot";
            continue;
        }
        ASSERT_TRUE (editor.isTimelineFading());
        ASSERT_TRUE (editor.getTimelineTransition().isRunning());

        // The fade began at 10000 ms and its hold lasts 200 ms, so at 10050 the alpha must still
        // be full.
        f.now += 50.0;
        editor.advanceTimelineFade (f.now);
        EXPECT_FLOAT_EQ (editor.getTimelineTransition().getAlpha(), 1.0f) << "still holding";

        if (then == Then::quick)
        {
            // With true, hold and fade both end in this call, without another step of the clock.
            editor.settleTimelineTransition (true);
            EXPECT_FALSE (editor.isTimelineFading());
            EXPECT_FALSE (editor.getTimelineTransition().isRunning());
            continue;
        }
        if (then == Then::otherProfile)
        {
            editor.settleTimelineTransition (false);   // the fade starts without the rest of the hold
            f.now += 90.0;
        }
        else
        {
            // Brings the time to 10200, exactly 200 ms after the start. The fade proper counts
            // from the frame that ends the hold, so that frame needs its own advance before the
            // next 90 ms are added.
            f.now += 150.0;   // the hold's end
            editor.advanceTimelineFade (f.now);
            f.now += 90.0;
        }
        editor.advanceTimelineFade (f.now);
        // Both remaining ways are now 90 ms into a 180 ms fade: half is left, and 0.5 cubed is
        // 0.125. Another 90 ms bring it to its end.
        EXPECT_NEAR (editor.getTimelineTransition().getAlpha(), 0.125f, 0.01f);
        f.now += 90.0;
        editor.advanceTimelineFade (f.now);
        EXPECT_FALSE (editor.isTimelineFading());
        EXPECT_FALSE (editor.getTimelineTransition().isRunning());
    }
}

// The views alternate between hidden and shown, starting from a shown strip, so each step has to
// change the visibility and a layout update that did nothing would fail. The record controls must
// follow the visualizer.
TEST (PageStateStripFade, RevealedViewsDecideTheStrip)
{
    RevealedEditor f;
    auto& editor = f.editor();
    for (const auto& [view, shown] : { std::pair { "account", false }, { "discover", true }, { "home", false }, { "history", true } })
    {
        setView (f.processor(), view);
        editor.updateWorkspaceTimelineLayout();
        EXPECT_EQ (editor.getVisualizer().isVisible(), shown) << view;
        EXPECT_EQ (editor.getRecordControls().isVisible(), shown) << view;
    }
}

//==============================================================================
TEST (PageStateDrawer, SigningOutClosesTheDrawerAtOnceAndTheNextPresentationReopensIt)
{
    // The sign-in writes the session file: its key must go to the key file, never to a
    // desktop keyring, which could ask for an unlock and wait.
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qorm-tests/no-session-bus", 1);
    RevealedEditor f;
    auto& editor = f.editor();
    editor.addToDesktop (0);   // the drawer opens over a shown editor only
    editor.getDrawer().setOpen (true, true);
    ASSERT_TRUE (editor.getDrawer().isOpen());

    editor.signOut();
    EXPECT_FALSE (editor.getDrawer().isOpen());
    EXPECT_FALSE (editor.getDrawer().isAnimating()) << "closed without its slide";
    // The saved editor state still holds a drawer object after the sign-out, although the drawer
    // itself is closed.
    EXPECT_TRUE (isJsonObject (memberValue (f.processor().getSavedEditorState(), "drawer")));
    EXPECT_TRUE (editor.getConnectionOverlay().isShown());

    // The processor is signed in first, then the editor is told to enter that state. Neither step
    // may open the drawer; only the presentation of the page below does.
    f.host.signIn();
    editor.enterSignedInState ("singer", "token-1", "account-1");
    EXPECT_FALSE (editor.getDrawer().isOpen()) << "not before the page is presented";
    f.host.presentPage (false);
    // The drawer need not open inside presentPage, so messages are pumped until it does, for two
    // seconds at most.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return editor.getDrawer().isOpen(); }, 2000));
    editor.removeFromDesktop();
}

// Under Xvfb: the overlay and the page take turns in front.
TEST (PageStateOverlay, OverlayAndPageSwapAsThePageComesAndGoes)
{
    test::EditorHost host;
    host.signIn();
    auto& editor = host.open();
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto& page = *editor.getWorkspace();
    EXPECT_TRUE (editor.getConnectionOverlay().isShown()) << "opening";

    host.showTimelineStrip();
    EXPECT_TRUE (editor.isWorkspaceRevealed());
    EXPECT_FALSE (editor.getConnectionOverlay().isShown());
    EXPECT_TRUE (page.isVisible());

    // The page is lost: the overlay comes back over the page's area only, the strip stays.
    page.invalidatePage();
    // With both flags down the page counts as gone. Were it still loading, the overlay would stand
    // for a page that is opening, which is another case.
    page.pageLifecycle().pageLoading = false;
    page.pageLifecycle().pagePresented = false;
    editor.updateWorkspaceAccess();
    EXPECT_FALSE (editor.isWorkspaceRevealed());
    EXPECT_TRUE (editor.getConnectionOverlay().isShown());
    EXPECT_FALSE (page.isVisible());
    EXPECT_TRUE (editor.isTimelineShown()) << "revealed once, the strip stays available";
    editor.removeFromDesktop();
}

//==============================================================================
TEST (RecordRequestEditor, ThePrimaryInstanceStartsATakeAndASecondaryOneAsksThePage)
{
    {
        // First the primary instance: it already holds a second of audio, and still the request
        // leads straight to a pending take.
        test::EditorHost host (Wrapper::wrapperType_Standalone);
        host.processor->prepareToPlay (44100.0, 512);
        ASSERT_TRUE (host.processor->setCapturedAudio (take (44100)));
        host.signIn();
        auto& editor = host.open();
        editor.confirmRecordReplacement (true);
        EXPECT_TRUE (host.processor->isTakeStartPending()) << "holding audio, the primary instance records again";
        // The request is withdrawn before the messages are pumped, so no take is left waiting to
        // start while they run.
        host.processor->dropTakeStartRequest();
        test::pumpMessagesFor (300);
    }
    {
        test::EditorHost host (Wrapper::wrapperType_Standalone);
        // The host's processor is swapped for a secondary instance. This has to come before the
        // calls below, because preparing, signing in and opening the editor all work on the
        // processor the host holds at that moment.
        host.processor = test::makeProcessor (Wrapper::wrapperType_Standalone, true);
        host.processor->prepareToPlay (44100.0, 512);
        ASSERT_TRUE (host.processor->setCapturedAudio (take (44100)));
        host.signIn();
        auto& editor = host.open();

        // The page has not been presented, so it cannot ask the user to confirm. The editor shows
        // a caption instead and starts no activity.
        editor.confirmRecordReplacement (false);
        EXPECT_EQ (editor.getOverlayCaption(), "Reconnect the workspace before replacing this clip.");
        EXPECT_TRUE (host.processor->getClipState().currentActivity().isVoid());

        // Once the page is presented, the same call posts a "record" activity for it and still
        // starts no take.
        host.presentPage (false);
        editor.confirmRecordReplacement (false);
        EXPECT_EQ (readAsText (memberValue (host.processor->getClipState().currentActivity(), "kind")), "record");
        EXPECT_FALSE (host.processor->isTakeStartPending()) << "nothing recorded";
    }
}

TEST (RecordRequestEditor, APendingMonitoringStartIsDroppedUnlessAReferenceRecords)
{
    test::EditorHost host (Wrapper::wrapperType_Standalone);
    auto& editor = host.open();   // signed out: the request itself is ignored
    auto& p = *host.processor;
    for (const auto reference : { true, false })
    {
        p.setReferenceRecordingLock (reference);
        p.setMonitoringRequestPending (true);
        // Read after the pending flag is set, so that only a change made by the request itself
        // counts. A dropped start must move the generation; a kept one must leave it alone.
        const auto generation = p.getMonitoringGeneration();
        editor.confirmRecordReplacement (false);
        EXPECT_EQ (p.isMonitoringRequestPending(), reference) << reference;
        EXPECT_EQ (p.getMonitoringGeneration() != generation, ! reference) << reference;
    }
}

//==============================================================================
// A plug-in capturing from the host's blocks.
struct CaptureRig
{
    static constexpr int blockLength = 512;
    // A quarter has an exact float value, which lets takeIsWhole compare samples with != instead
    // of a tolerance.
    static constexpr float input = 0.25f;

    CaptureRig()
    {
        p().setPlayHead (&head);
        p().prepareToPlay (44100.0, blockLength);
        host.open();
        EXPECT_TRUE (p().armCapture());
    }
    // The play head is declared after the host and so is destroyed before it. The processor must
    // drop its pointer while both still exist.
    ~CaptureRig() { p().setPlayHead (nullptr); }

    AudioPluginAudioProcessor& p() { return *host.processor; }

    // Plays one block at the current position and moves the transport on by its length, so
    // successive calls look like continuous playback. Position, play head and MIDI buffer have no
    // lock: only one thread may call this at a time.
    void block()
    {
        juce::AudioBuffer<float> buffer (2, blockLength);
        test::fill (buffer, input);
        head.play (at, 44100.0, true);
        p().processBlock (buffer, midi);
        at += blockLength;
    }

    // Every kept sample is the input: nothing of the take was lost or torn.
    bool takeIsWhole()
    {
        const auto length = (int) p().getRecordedLength();
        const auto& recorded = p().getRecordBuffer();
        for (int i = 0; i < length; ++i)
            if (recorded.getSample (0, i) != input)
                return false;
        // An empty take has no wrong sample to find, so it is refused here by its length.
        return length > 0;
    }

    test::EditorHost host;
    test::FakePlayHead head;
    juce::MidiBuffer midi;
    int64_t at = 44100;
};

TEST (RecordRequestButton, ThePublishedStateGivesTheButtonItsArmedThenRecordingLook)
{
    CaptureRig rig;
    auto& editor = *rig.host.editor;
    auto& button = editor.getRecordControls().getRecordButton();
    // The button starts with the opposite look, so the checks pass only if building the state sets
    // both flags.
    button.setArmed (false);
    button.setRecording (true);

    editor.buildWorkspaceState();
    EXPECT_TRUE (button.isArmed()) << "waiting for the host's playback";
    EXPECT_FALSE (button.isRecording());

    for (int i = 0; i < 4; ++i)
        rig.block();
    ASSERT_TRUE (rig.p().isRecording());
    editor.buildWorkspaceState();
    EXPECT_FALSE (button.isArmed());
    EXPECT_TRUE (button.isRecording());
    // On a running capture this call is the stop, as the next test shows, so the rig is not torn
    // down in the middle of a take.
    editor.updateRecordButton();
}

TEST (RecordRequestCaptureStop, ADeviceStoppedMidCaptureReturnsAtOnceAndKeepsTheTake)
{
    CaptureRig rig;
    for (int i = 0; i < 8; ++i)
        rig.block();
    ASSERT_TRUE (rig.p().isCapturing());
    const auto recorded = rig.p().getRecordedLength();
    ASSERT_GT (recorded, 0);

    // The device stops: no block runs again, and the stop must not wait for one.
    auto& editor = *rig.host.editor;
    // With a capture running, updating the button stops it. The call runs on this thread with no
    // audio thread alive, so a wait for one more block would never end.
    editor.updateRecordButton();
    EXPECT_FALSE (rig.p().isCapturing());
    EXPECT_FALSE (rig.p().isCaptureArmed());
    EXPECT_TRUE (rig.p().isCaptureStopped());
    EXPECT_FALSE (rig.p().isRecordArmed());
    EXPECT_EQ (rig.p().getRecordedLength(), recorded);
    EXPECT_FALSE (rig.p().hasActiveCaptureSpool()) << "the spool was finished";
    EXPECT_TRUE (rig.takeIsWhole());
    const auto& button = editor.getRecordControls().getRecordButton();
    EXPECT_FALSE (button.isArmed());
    EXPECT_FALSE (button.isRecording());
    EXPECT_EQ (button.getCaption(), "Record");
}

TEST (RecordRequestCaptureStop, TheSpoolIsFinishedOnlyOnceTheAudioThreadLetGo)
{
    CaptureRig rig;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        while (running.load())
        {
            rig.block();
            ++blocks;
            // About real time: faster, the spool's writer could fall behind and end the take.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });
    // Eight blocks are 4096 samples. With a pause of 5 ms after each block this takes some 40 ms
    // or more; the limit of ten seconds is for a slow machine.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return rig.p().getRecordedLength() >= 8 * CaptureRig::blockLength; }, 10000));

    // The stop comes from this thread while the other may be in the middle of a block, which is
    // the overlap under test.
    rig.host.editor->updateRecordButton();
    const auto kept = rig.p().getRecordedLength();
    // Blocks go on after the stop; none of them may add to the finished take.
    const auto stoppedAt = blocks.load();
    // Waits for more than four further blocks, so that several begin after the stop and not just
    // the one that may have been running.
    test::pumpMessagesUntil ([&] { return blocks.load() > stoppedAt + 4; }, 5000);
    running = false;
    // The thread must be gone before the buffer is compared, and before the rig it uses by
    // reference is destroyed.
    audio.join();

    EXPECT_FALSE (rig.p().isCapturing());
    EXPECT_EQ (rig.p().getRecordedLength(), kept);
    EXPECT_TRUE (rig.takeIsWhole());
}
} // namespace
} // namespace qorm
