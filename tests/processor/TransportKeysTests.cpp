// getQORM's transport and undo keys: the order of the checks as a table, and the keys
// on real processors built without a device (the focus cases in a window under Xvfb).
#include "processor/TransportKeys.h"
#include "tests/processor/TakeRig.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using namespace transportKeys;
using test::TakeRig;

// Key handling is checked at two levels. Two tables first feed decideTransportKey and
// decideUndoKey with hand-made inputs, so the precedence of the conditions shows without a
// processor. The later tests press the keys below on a processor in a KeyRig and then look at its
// capture, playback, tuning wait and undo state. A handler returning true means the key was
// consumed, which includes keys that are swallowed without any effect, so these tests check the
// state beside the return value. A take has to be recorded before Space can play or Ctrl+Z can
// undo.
const juce::KeyPress space (juce::KeyPress::spaceKey);
const juce::KeyPress rKey ('R');
// The third KeyPress argument is the typed character. With 0 there, these presses carry just a key
// code and modifiers.
const juce::KeyPress undoKey ('Z', juce::ModifierKeys::ctrlModifier, 0);
const juce::KeyPress redoKey ('Z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0);

// Each row starts from a state in which Space and R act and changes only what it needs. A row that
// sets two competing conditions pins which of them is checked first.
TEST (TransportKeys, TheChecksRunInTheirOrder)
{
    // A getQORM window showing a library page, nothing running: the key acts.
    TransportKeyInputs base;
    // Inputs not set here keep their defaults, which the first three rows need to mean no
    // modifier, no focus elsewhere, nothing recording and no session being saved.
    base.primaryStandalone = true;
    base.editorOpen = true;
    base.libraryViewOpen = true;
    using Change = void (*) (TransportKeyInputs&);
    using A = TransportKeyAction;
    struct Case
    {
        const char* what;
        int key;
        // A lambda without captures converts to this plain function pointer, so each row can carry
        // its own edit of the inputs.
        Change change;
        A expected;
    };
    // The rows with several conditions fix the order. P with Ctrl in a plug-in is still consumed
    // under the reference lock, so the lock comes before the key, wrapper and modifier checks. R
    // on the home view is passed on even while recording, so the view comes before the recording
    // state. R while recording stops the take although a session saves, so recording comes before
    // busy. Without an editor the modal flag is ignored: Space still plays, while R is swallowed
    // because no take can start.
    const Case cases[] = {
        { "Space", ' ', [] (TransportKeyInputs&) {}, A::togglePlayback },
        { "R", 'R', [] (TransportKeyInputs&) {}, A::record },
        { "r", 'r', [] (TransportKeyInputs&) {}, A::record },
        { "another key", 'P', [] (TransportKeyInputs&) {}, A::notConsumed },
        { "the reference recorder holds the microphone, in a plug-in", 'P',
          [] (TransportKeyInputs& in) { in.referenceRecordingLock = true; in.primaryStandalone = false; in.modifiers = ctrl; }, A::consumed },
        { "a plug-in", ' ', [] (TransportKeyInputs& in) { in.primaryStandalone = false; }, A::notConsumed },
        { "Shift+Space", ' ', [] (TransportKeyInputs& in) { in.modifiers = shift; }, A::notConsumed },
        { "Ctrl+R", 'R', [] (TransportKeyInputs& in) { in.modifiers = ctrl; }, A::notConsumed },
        { "Alt+Space", ' ', [] (TransportKeyInputs& in) { in.modifiers = alt; }, A::notConsumed },
        { "Space in a text editor", ' ', [] (TransportKeyInputs& in) { in.textEditorFocused = true; }, A::notConsumed },
        { "R in the page's text field", 'R', [] (TransportKeyInputs& in) { in.shortcutsBlocked = true; }, A::notConsumed },
        { "Space on the home view", ' ', [] (TransportKeyInputs& in) { in.libraryViewOpen = false; }, A::notConsumed },
        { "R on the home view while recording", 'R',
          [] (TransportKeyInputs& in) { in.libraryViewOpen = false; in.recording = true; }, A::notConsumed },
        { "R in the web view", 'R', [] (TransportKeyInputs& in) { in.browserFocused = true; }, A::notConsumed },
        { "Space in the web view", ' ', [] (TransportKeyInputs& in) { in.browserFocused = true; }, A::togglePlayback },
        { "Space under a modal dialog", ' ', [] (TransportKeyInputs& in) { in.blockedByModal = true; }, A::notConsumed },
        { "Space while recording", ' ', [] (TransportKeyInputs& in) { in.recording = true; }, A::stopRecording },
        { "R while recording, even while a session saves", 'R',
          [] (TransportKeyInputs& in) { in.recording = true; in.sessionBusy = true; }, A::stopRecording },
        { "Space while a session saves", ' ', [] (TransportKeyInputs& in) { in.sessionBusy = true; }, A::consumed },
        { "R while a session saves", 'R', [] (TransportKeyInputs& in) { in.sessionBusy = true; }, A::consumed },
        { "R without an editor", 'R', [] (TransportKeyInputs& in) { in.editorOpen = in.libraryViewOpen = false; }, A::consumed },
        { "Space without an editor, whatever its views would say", ' ',
          [] (TransportKeyInputs& in) { in.editorOpen = in.libraryViewOpen = false; in.blockedByModal = true; }, A::togglePlayback },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh copy for each row keeps one row's change from leaking into the next.
        auto in = base;
        in.keyCode = c.key;
        c.change (in);
        EXPECT_EQ (decideTransportKey (in), c.expected);
    }
}

// Ctrl must be down and Alt up; Shift then only chooses redo over undo. Ctrl+Y is not a second
// redo key, and a focused text editor keeps Ctrl+Z for itself.
TEST (TransportKeys, UndoKeysNeedCtrlWithoutAlt)
{
    using U = UndoKeyAction;
    struct Case
    {
        const char* what;
        // The modifiers are bit flags joined with |, and 0 means none is held.
        int key, modifiers;
        bool textEditor;
        U expected;
    };
    const Case cases[] = {
        { "Ctrl+Z", 'Z', ctrl, false, U::undo },
        { "Ctrl+z", 'z', ctrl, false, U::undo },
        { "Ctrl+Shift+Z", 'Z', ctrl | shift, false, U::redo },
        { "Ctrl+Alt+Z", 'Z', ctrl | alt, false, U::notConsumed },
        { "Z alone", 'Z', 0, false, U::notConsumed },
        { "Shift+Z", 'Z', shift, false, U::notConsumed },
        { "Ctrl+Y", 'Y', ctrl, false, U::notConsumed },
        { "Ctrl+Z in a text editor", 'Z', ctrl, true, U::notConsumed },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (decideUndoKey (c.key, c.modifiers, c.textEditor), c.expected);
    }
}

// A TakeRig whose takes can play at once, with a helper that leaves a recording running for a key
// to stop.
struct KeyRig : TakeRig
{
    explicit KeyRig (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_Standalone) : TakeRig (type)
    {
        // With the tuning strength at zero, playback in getQORM has no tuned audio to wait for, so
        // Space starts it immediately. The check is an EXPECT because a fatal gtest assertion
        // cannot be used in a constructor.
        if (standalone)
            EXPECT_TRUE (processor->setSourceTuning (0.0f, true, -1, ""));
    }

    // Starts a getQORM take at the transport and runs a few blocks of it.
    void startTake()
    {
        auto& p = *processor;
        ASSERT_TRUE (p.beginStandaloneTake (44100, false));
        juce::AudioBuffer<float> buffer (2, blockLength);
        for (int b = 0; b < 5; ++b)
        {
            // processBlock writes its output into the buffer it reads from, so the input is filled
            // again before each block.
            test::fill (buffer, 0.5f);
            p.processBlock (buffer, midi);
        }
        // A fatal failure here leaves only this helper; the calling test carries on.
        ASSERT_TRUE (p.isCapturing());
    }
};

TEST (TransportKeys, SpaceStopsAndFinalisesARecordingInsteadOfPlaying)
{
    KeyRig rig;
    auto& p = *rig.processor;
    rig.startTake();
    EXPECT_TRUE (p.handleTransportKey (space));
    EXPECT_FALSE (p.isCapturing());
    EXPECT_FALSE (p.isAuditionPlaying());
    ASSERT_NE (rig.timeline().getCurrentClip(), nullptr);
    // The clip holds exactly the five blocks startTake fed in, so stopping by key neither drops
    // nor adds samples.
    EXPECT_EQ (rig.timeline().getCurrentClip()->original->getNumSamples(), 5 * TakeRig::blockLength);
    EXPECT_EQ (p.getUndoHistory()->peek (false)->label, "Record clip");

    // A take asked for and not yet begun is dropped, its late start with it.
    const auto generation = p.beginTakeStartRequest();
    // A pending start counts as recording for the key, so R cancels it instead of making a second
    // request. Finishing with the old generation must then be refused, or a late start would
    // record after the user had stopped.
    EXPECT_TRUE (p.handleTransportKey (rKey));
    EXPECT_FALSE (p.isTakeStartPending());
    EXPECT_FALSE (p.finishTakeStartRequest (generation));
}

// Playback has three states here: idle, playing, and held until tuned audio exists. Space has to
// leave both of the last two for idle.
TEST (TransportKeys, SpacePlaysStopsAndStopsPlaybackThatWaitsForTuning)
{
    KeyRig rig;
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);

    EXPECT_TRUE (p.handleTransportKey (space));
    EXPECT_TRUE (p.isAuditionPlaying());
    EXPECT_TRUE (p.handleTransportKey (space));
    EXPECT_FALSE (p.isAuditionPlaying());

    // Playing, then held for tuned audio that does not exist yet.
    ASSERT_TRUE (p.handleTransportKey (space));
    // The new strength makes the existing audio unsuitable, but playback is held only once
    // updateTuning looks at it. The call is made directly because no messages are pumped here,
    // which also keeps the timer from resuming playback in between.
    p.setGlobalTuning ({ 0.7f, 0, "chromatic" });
    rig.timeline().updateTuning();
    ASSERT_TRUE (p.isPlaybackWaitingForTuning());
    ASSERT_FALSE (p.isAuditionPlaying());
    // Clearing the wait matters although nothing is audible: if it stayed set, playback would
    // start by itself once the tuned audio was ready.
    EXPECT_TRUE (p.handleTransportKey (space));
    EXPECT_FALSE (p.isPlaybackWaitingForTuning());
    EXPECT_FALSE (p.isAuditionPlaying());
}

TEST (TransportKeys, KeysThePageOrASessionHoldDoNothing)
{
    KeyRig rig;
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);

    // These presses return false, so the host or the page can still use them.
    for (const auto& key : { juce::KeyPress (' ', juce::ModifierKeys::shiftModifier, 0), juce::KeyPress ('R', juce::ModifierKeys::ctrlModifier, 0),
                             juce::KeyPress (' ', juce::ModifierKeys::altModifier, 0) })
        EXPECT_FALSE (p.handleTransportKey (key)) << key.getTextDescription();

    p.setShortcutsBlocked (true);
    EXPECT_FALSE (p.handleTransportKey (rKey));
    EXPECT_FALSE (p.handleTransportKey (space));
    p.setShortcutsBlocked (false);

    // A busy session differs from blocked shortcuts: the keys return true and are swallowed, yet
    // neither playback nor a take start follows.
    p.setStandaloneSessionBusy (true);
    EXPECT_TRUE (p.handleTransportKey (rKey));
    EXPECT_TRUE (p.handleTransportKey (space));
    EXPECT_FALSE (p.isAuditionPlaying());
    EXPECT_FALSE (p.isTakeStartPending());
    p.setStandaloneSessionBusy (false);

    p.setReferenceRecordingLock (true);
    EXPECT_TRUE (p.handleTransportKey (space));
    EXPECT_FALSE (p.isAuditionPlaying());
}

TEST (TransportKeys, UndoKeysWorkInGetQORMAndInAPlugInWhichKeepsItsSpaceKey)
{
    for (const auto kind : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        // A new rig for each wrapper type gives each its own undo history, with the take as the
        // step to undo.
        KeyRig rig (kind);
        SCOPED_TRACE (rig.standalone ? "getQORM" : "VST3");
        auto& p = *rig.processor;
        ASSERT_GT (rig.record (0, 20, 0.25f), 0);
        // Undoing a recording hides the clip rather than deleting it, so this pointer can be used
        // across the undo and the redo.
        auto* clip = rig.timeline().getCurrentClip();
        ASSERT_NE (clip, nullptr);

        EXPECT_EQ (p.handleTransportKey (space), rig.standalone);
        // Space has started playback in getQORM only; stopping brings both kinds to the same state
        // before the undo keys.
        p.stopPlayback();
        for (const auto& key : { juce::KeyPress ('Z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier, 0), juce::KeyPress ('Z') })
            EXPECT_FALSE (p.handleUndoKey (key)) << key.getTextDescription();
        EXPECT_FALSE (clip->hidden);

        EXPECT_TRUE (p.handleUndoKey (undoKey));
        EXPECT_TRUE (clip->hidden) << "the take's step was undone";
        EXPECT_TRUE (p.handleUndoKey (redoKey));
        EXPECT_FALSE (clip->hidden);
        EXPECT_FALSE (p.handleUndoKey (space));
    }
}

// The handlers look up the keyboard focus themselves, so this case needs a component that really
// holds it.
TEST (TransportKeys, AFocusedTextEditorKeepsSpaceAndCtrlZ)
{
    KeyRig rig;
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);

    juce::TextEditor field;
    field.setBounds (0, 0, 200, 30);
    // A component can take keyboard focus only within a native window, which this call gives the
    // field.
    field.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    field.setVisible (true);
    field.grabKeyboardFocus();
    // The window system grants focus asynchronously, so messages are pumped for up to two seconds.
    // Without focus the checks below would mean nothing, hence the skip instead of a failure.
    test::pumpMessagesUntil ([&] { return field.hasKeyboardFocus (false); }, 2000);
    if (! field.hasKeyboardFocus (false))
        GTEST_SKIP() << "no window manager gave the window keyboard focus";

    EXPECT_FALSE (p.handleTransportKey (space));
    EXPECT_FALSE (p.handleTransportKey (rKey));
    EXPECT_FALSE (p.handleUndoKey (undoKey));
    EXPECT_FALSE (p.isAuditionPlaying());
    EXPECT_FALSE (rig.timeline().getCurrentClip()->hidden);

    // Focus elsewhere: the same keys act again.
    field.giveAwayKeyboardFocus();
    // Only the return values are checked here; what the keys do is covered by the tests above.
    EXPECT_TRUE (p.handleTransportKey (space));
    EXPECT_TRUE (p.handleUndoKey (undoKey));
}
} // namespace
} // namespace qorm
