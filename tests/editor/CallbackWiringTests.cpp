/*
 * Checks that the callbacks of the page, the visualizer, the overlay and the record controls reach
 * the editor and processor behind them. Each wiring test builds a fixture, sets the state that
 * matters, such as job flags, a result or a sign-in, then fires a callback by hand and reads the
 * effect from the processor, the undo history or the answer. Job flags are set directly, so no
 * real job has to run. Where an answer is posted, the test pumps the message loop before it looks.
 */
#include "core/CloneReferenceStore.h"
#include "core/ReferenceVoice.h"
#include "core/JsonValues.h"
#include "editor/ClassicPanels.h"
#include "editor/EditorShellRules.h"
#include "standalone/StandaloneInput.h"
#include "tests/editor/StandInEditor.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;

struct WiringFixture : test::StandInEditor
{
    explicit WiringFixture (Wrapper wrapper = Wrapper::wrapperType_VST3, bool signedIn = true, bool secondary = false)
        : StandInEditor (wrapper, signedIn, secondary, [] (AudioPluginAudioProcessor& p) { p.setVoice ("Voice A"); })
    {
    }

    PluginWorkspaceComponent& page() { return *editor().getWorkspace(); }
    AudioVisualizerComponent& visualizer() { return editor().getVisualizer(); }
    CloudJobFlags& jobFlags() { return processor().getJobWorkerHost().cloudJobFlags(); }
    // Dereferenced without a check, so the processor must have a history by the time a test calls
    // this.
    WorkspaceUndoHistory& history() { return *processor().getUndoHistory(); }
    float blend() { return processor().getParameterState().getRawParameterValue ("blend")->load(); }

    // A take with a processed result, so the blend has something to act on.
    void giveResult()
    {
        // A failed ASSERT leaves this method but not the test. Both buffers have 4410 samples;
        // they differ in level, 0.5 for the take and 0.25 for the result.
        ASSERT_TRUE (processor().setCapturedAudio (test::constantBuffer (1, 4410, 0.5f)));
        processor().setProcessedAudio (test::constantBuffer (1, 4410, 0.25f));
        ASSERT_TRUE (processor().hasPlayableResult());
    }
};

//==============================================================================
TEST (CallbackWiringBounds, ThePageLaysOutAboveTheShownStrip)
{
    // The strip's height comes off the bottom: 825 - 190 = 635. In the last case 150 - 190 would
    // be -40, and the height stops at 0.
    const struct { int width, height; bool stripShown; int strip; juce::Rectangle<int> bounds; } cases[] = {
        { 975, 825, true, 190, { 0, 0, 975, 635 } },
        { 975, 825, false, 190, { 0, 0, 975, 825 } },
        { 975, 150, true, 190, { 0, 0, 975, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (editorShell::workspaceViewportBounds (c.width, c.height, c.stripShown, c.strip), c.bounds)
            << c.height << " " << c.stripShown;

    WiringFixture f;
    f.editor().setSize (975, 825);
    ASSERT_FALSE (f.editor().isTimelineShown());
    EXPECT_EQ (f.page().viewportBounds(), juce::Rectangle<int> (0, 0, 975, 825)) << "the editor's area, not the page's";
}

TEST (CallbackWiring, TheCatalogueLoadsOnAFullRequestAndAnswersNothingNewForTheCurrentRevision)
{
    WiringFixture f;
    auto state = f.processor().getPublicCatalog();
    juce::int64 revision = 0;
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        // Read in a scope of its own, so the lock is released before the provider runs; a
        // std::mutex must not be locked twice by the same thread.
        revision = state->revision;
    }
    ASSERT_NE (f.page().catalogProvider, nullptr);
    // A void answer means that the caller already has the current revision.
    EXPECT_TRUE (f.page().catalogProvider (revision).isVoid());
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        EXPECT_FALSE (state->fetched) << "a known revision starts no load";
    }

    // -1 asks for everything. This has to follow the check above, because the request itself sets
    // fetched and raises the revision.
    const auto snapshot = f.page().catalogProvider (-1);
    ASSERT_TRUE (isJsonObject (snapshot));
    EXPECT_GT ((juce::int64) snapshot["revision"], revision);
    const std::lock_guard<std::mutex> lock (state->mutex);
    EXPECT_TRUE (state->fetched);
}

TEST (CallbackWiring, TheBlendMovesOnlyAPlayableIdleResultAndCompareIsOneUndoStep)
{
    {
        WiringFixture f;
        f.visualizer().onBlendChanged (0.25f);
        EXPECT_FLOAT_EQ (f.blend(), 1.0f) << "no result";
        f.giveResult();
        f.jobFlags().running = true;
        f.visualizer().onBlendChanged (0.25f);
        EXPECT_FLOAT_EQ (f.blend(), 1.0f) << "a job runs";
        // Covers the refused moves and also giveResult, none of which may leave an undo entry.
        EXPECT_FALSE (f.history().peek (false).has_value());

        f.jobFlags().running = false;
        f.visualizer().onBlendChanged (0.25f);
        EXPECT_FLOAT_EQ (f.blend(), 0.25f);
        ASSERT_TRUE (f.history().peek (false).has_value());
        EXPECT_EQ (f.history().peek (false)->label, "Change clip blend");
    }
    {
        // A new fixture, so the history starts empty and the entry found below can only come from
        // the compare toggle.
        WiringFixture f;
        f.giveResult();
        f.visualizer().onCompareToggled (true);
        EXPECT_FLOAT_EQ (f.blend(), 0.0f);
        const auto step = f.history().peek (false);
        ASSERT_TRUE (step.has_value());
        EXPECT_EQ (step->label, "Change clip settings");

        f.processor().undoOrRedo (false);
        EXPECT_FLOAT_EQ (f.blend(), 1.0f);
        // One undo brings the blend back to 1 and leaves nothing further to undo, so the toggle
        // recorded a single entry.
        EXPECT_FALSE (f.history().peek (false).has_value()) << "one step, all undone";
    }
}

TEST (CallbackWiring, TheTimelineOpensTheClipPanelExceptOverTheHistoryView)
{
    for (const juce::String view : { "history", "clip" })
    {
        WiringFixture f;
        auto& clip = f.processor().getClipState();
        clip.restore (juce::JSON::parse (R"({"clipId":"clip-1","jobs":[]})"));
        // Uses the same clipId as the restored clip, so the view belongs to the clip that is
        // loaded.
        clip.setPresentation (juce::JSON::parse (R"({"clipId":"clip-1","view":")" + view + R"("})"));
        // Makes sure the view was taken over, so that a closed panel below is due to the history
        // view and not to a rejected presentation.
        ASSERT_EQ (readAsText (clip.presentation()["view"]), view);
        f.visualizer().onTimelineChanged();
        EXPECT_EQ (f.processor().isClipPanelOpen(), view != "history") << view;
        EXPECT_EQ (f.visualizer().isClipSelected(), view != "history") << "no page shows, so the visualizer is told: " << view;
    }
}

TEST (CallbackWiring, OverlayButtonsActAsThePageWould)
{
    WiringFixture f;
    int processClicks = 0;
    // Replaces the button's own handler, so the test counts clicks and no processing starts or
    // stops.
    f.editor().getProcessButton().onClick = [&] { ++processClicks; };
    f.jobFlags().running = true;
    f.jobFlags().stage = 1;
    auto& overlay = f.editor().getConnectionOverlay();

    // The overlay does not cancel by itself: its callback ends in a click on the process button,
    // which is why the counter sees it.
    overlay.onCancelJob();
    EXPECT_EQ (processClicks, 1) << "the cancel action of a queued job";
    f.editor().handleWorkspaceCommand (juce::JSON::parse (R"({"version":1,"action":"cancel"})"));
    EXPECT_EQ (processClicks, 2) << "the page's own command does the same";

    juce::StringArray chooserTitles;
    // Stands in for the real file chooser and notes the title. The completion function is left
    // unnamed and uncalled, so no file is ever chosen or written.
    f.editor().setExportChooserOpener ([&] (juce::FileChooser&, const AudioPluginAudioProcessorEditor::SaveChoice& choice,
                                            std::function<void (const juce::File&)>) { chooserTitles.add (choice.title); });
    overlay.onExportOriginal();
    overlay.onExportClip();
    // Comparing the whole array checks the order too, so swapped export callbacks would fail.
    EXPECT_EQ (chooserTitles, juce::StringArray ({ "Export original audio", "Export selected clip" }));
}

TEST (CallbackWiring, PlayClipNeedsASignedInEditor)
{
    for (const auto signedIn : { false, true })
    {
        // A clip window of getQORM, which plays its one clip.
        WiringFixture f (Wrapper::wrapperType_Standalone, signedIn, true);
        ASSERT_TRUE (f.processor().setCapturedAudio (test::constantBuffer (1, 44100, 0.5f)));
        const TimelineProcessor& timeline = f.processor();
        f.editor().getConnectionOverlay().onPlayClip();
        // Both editors have the same captured audio, so the sign-in alone decides whether playback
        // starts.
        EXPECT_EQ (timeline.isTimelinePlaying(), signedIn) << signedIn;
    }
}

TEST (CallbackWiring, ASavedReferenceIsFoundOnlyByItsExactKey)
{
    WiringFixture f;
    auto& clip = f.processor().getClipState();
    clip.restore (juce::JSON::parse (R"({"clipId":"clip-1","jobs":[]})"));
    // Lower case on purpose, so that the upper-case variant tried below is a different string.
    const auto key = juce::Uuid().toDashedString().toLowerCase();
    const auto reference = makeJsonObject ({ { "id", juce::Uuid().toDashedString() }, { "name", "Take" },
                                             { "duration", 10.0 }, { "localId", key } });
    clip.setClone (reference);
    // The store entry carries the same reference, with its localId, that was set on the clip. 64
    // characters is the length of a SHA-256 in hex.
    ASSERT_TRUE (f.processor().getCloneReferences().store (
        makeJsonObject ({ { "reference", reference }, { "path", "/tmp/qorm-absent-reference.wav" },
                          { "sha256", juce::String::repeatedString ("a", 64) },
                          { "consentVersion", currentCloneConsentVersion } }),
        "clip-1"));

    EXPECT_FALSE (f.page().findSavedReference (key).isVoid());
    // Near misses: a lookup that ignored case or accepted a prefix would find the reference under
    // one of these.
    for (const auto& other : { key.toUpperCase(), key.dropLastCharacters (1), juce::String() })
        EXPECT_TRUE (f.page().findSavedReference (other).isVoid()) << other;
}

// The page's microphone request reaches the editor's provider: a running job refuses
// it before the call returns; otherwise the input is asked and answers later.
TEST (CallbackWiring, TheReferenceInputIsRefusedWhileAJobRuns)
{
    WiringFixture f (Wrapper::wrapperType_Standalone);
    juce::StringArray answers;
    const auto ask = [&f, &answers]
    {
        f.page().requestReferenceInput ([] { return true; }, [&answers] (juce::Result result, juce::AudioDeviceManager*)
                                        { answers.add (result.getErrorMessage()); });
    };

    f.jobFlags().running = true;
    ask();
    // Nothing has pumped messages since the call, so the refusal must have been delivered inside
    // it.
    EXPECT_EQ (answers, juce::StringArray ("Finish the current task before recording a reference."));

    f.jobFlags().running = false;
    ask();
    // Still one answer right after the second call: this time the reply comes through the message
    // loop, hence the pump below.
    EXPECT_EQ (answers.size(), 1);
    ASSERT_TRUE (test::pumpMessagesUntil ([&answers] { return answers.size() == 2; }));
    EXPECT_EQ (answers[1], noMicrophoneMessage) << "no device here";
}

TEST (CallbackWiring, ADisabledRecordControlIgnoresAScreenReaderPress)
{
    WiringFixture f;
    auto& group = f.editor().getRecordControls();
    // Made before the group is disabled, so the press has to check enablement when it is invoked
    // and not when the handler was built.
    const auto handler = group.getRecordButton().createAccessibilityHandler();
    group.setEnabled (false);
    handler->getActions().invoke (juce::AccessibilityActionType::press);
    // Neither state may be reached: not armed, and not waiting to be armed either.
    EXPECT_FALSE (f.processor().isCaptureArmed());
    EXPECT_FALSE (f.processor().isCapturePending());

    group.setEnabled (true);
    handler->getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_TRUE (f.processor().isCaptureArmed()) << "enabled, the press is a click";
}

TEST (CallbackWiring, AnOverlayHiddenBeforeItsPostedCallDoesNotAskForTheWorkspaceAgain)
{
    WiringFixture f;
    auto& editor = f.editor();
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto& overlay = editor.getConnectionOverlay();
    ASSERT_TRUE (overlay.isShown()) << "the page has not shown itself";
    // Lets the calls posted by the first showing arrive now, so they are not mixed up with those
    // counted below.
    test::pumpMessagesFor (30);
    ASSERT_TRUE (overlay.isOnDesktop());

    // Hidden again at once: a delivered call would run updateWorkspaceAccess, which
    // shows the overlay again while the page is not presented. The editor's own
    // updates (its account and service checks answering late on a loaded machine) may
    // show it again meanwhile, and then the call is due: only a call that reaches the
    // editor while the overlay is off the screen is wrong.
    int callsWhileHidden = 0;
    // The editor's own handler is kept and still called from the wrapper, so the editor behaves as
    // it does in use.
    const auto askEditor = overlay.onShownAsWindow;
    overlay.onShownAsWindow = [&]
    {
        // Judged at the moment of delivery, not when the call was posted, because that is when it
        // would act on a hidden overlay.
        if (! (overlay.isOnDesktop() && overlay.isVisible()))
            ++callsWhileHidden;
        askEditor();
    };
    // The overlay is on screen at this point, so it is hidden first to make the next showing a
    // real change. No messages run between these steps, so a call posted by the showing is still
    // waiting when the overlay is hidden for good.
    overlay.setShown (false);
    overlay.updatePlacement();
    overlay.setShown (true);
    overlay.updatePlacement();
    overlay.setShown (false);
    overlay.updatePlacement();
    // Posted after the overlay's own calls, so delivered after them.
    bool delivered = false;
    juce::MessageManager::callAsync ([&delivered] { delivered = true; });
    ASSERT_TRUE (test::pumpMessagesUntil ([&delivered] { return delivered; }));
    EXPECT_EQ (callsWhileHidden, 0);
    // The wrapper refers to local variables that are destroyed before the fixture, so it must be
    // gone before the test ends.
    overlay.onShownAsWindow = askEditor;
    editor.removeFromDesktop();
}
} // namespace
} // namespace qorm
