// What the user sees of the clip card, the strip's switches, the Process button, the
// page's uploads and the restored session, on the real editor.
#include "account/AccountFiles.h"
#include "editor/ClassicPanels.h"
#include "editor/WorkspaceDrawerOverlay.h"
#include "tests/editor/CloneFixture.h"
#include "tests/editor/StandInEditor.h"
#include "tests/editor/WidgetTestSupport.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/StandInCatalogService.h"
#include "tests/support/gui/WorkspacePageDouble.h"
#include "views/ClipTimelineComponent.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;
using test::objectOf;

// Cast to int, this is also the number of samples in one second: 3 * (int) rate gives a take of
// 132300 samples.
constexpr double rate = 44100.0;

// Builds a command in the shape the page sends: version and action first, then the given fields on
// the same object. For example, "cloneReferenceEnd" with a requestId becomes an object with the
// three properties version, action and requestId. A field named like one of the first two would
// replace it.
juce::var command (const char* action, std::initializer_list<std::pair<const char*, juce::var>> fields = {})
{
    auto c = objectOf ({ { "version", 1 }, { "action", action } });
    for (const auto& [key, value] : fields)
        c.getDynamicObject()->setProperty (key, value);
    return c;
}

// The editor in a window of its own with its page presented (over the native strip when
// asked), so that its state goes out as the page would receive it.
void showPresented (test::EditorHost& host, bool overStrip = false, bool announcesReuse = false)
{
    // The editor becomes a visible desktop window before the strip or the page is shown, since a
    // component counts as showing only when it and its parents are visible and it has a window on
    // the desktop. With overStrip set, announcesReuse has no effect.
    auto& editor = *host.editor;
    editor.setBounds (0, 0, 1100, 760);
    editor.addToDesktop (0);
    editor.setVisible (true);
    if (overStrip)
        host.showTimelineStrip();
    else
        host.presentPage (announcesReuse);
}

//==============================================================================
TEST (WiredPage, TheExportButtonStopsTheRunningExport)
{
    test::StandInEditor f (Wrapper::wrapperType_Standalone);
    auto& p = f.processor();
    // Untuned, so the export waits for no tuning worker.
    p.setGlobalTuning (SourceTuningSettings (0.0f, 0, "chromatic"));
    const auto take = f.host.home.folder().getChildFile ("Lead.wav");
    ASSERT_TRUE (test::writeWavFile (take, test::constantBuffer (1, 3 * (int) rate, 0.25f), rate, 16));
    juce::String error;
    ASSERT_TRUE (f.editor().loadAudioFile (take, false, error)) << error;
    // The file is decoded off the message thread.
    ASSERT_TRUE (test::pumpMessagesUntil ([&p] { return p.getRecordedLength() > 0; }, 10000));

    // The menu is replaced by a counter, so the test can tell a click that exports from one that
    // cancels without a real popup opening.
    int menus = 0;
    f.editor().setExportMenuShower ([&menus] (const juce::PopupMenu&, std::function<void (int)>) { ++menus; });
    auto& card = f.editor().getVisualizer();
    auto& button = card.getExportButton();
    // The card is refreshed by hand before each look at the button, so the checks don't depend on
    // when the card would next update itself.
    card.refresh (true);
    ASSERT_TRUE (button.isVisible());
    ASSERT_TRUE (button.isEnabled());
    EXPECT_EQ (button.getTitle(), "Export audio");

    const auto target = f.host.home.folder().getChildFile ("timeline.wav");
    {
        // The export waits for the timeline while the test holds it: still running at the click.
        const juce::ScopedLock held (static_cast<TimelineProcessor&> (p).getTimelineLock());
        // An empty string means that the export started. The lock is re-entrant, so this thread
        // can go on refreshing the card and pumping messages while it holds it; only other threads
        // are kept waiting.
        ASSERT_EQ (p.startTimelineExport (target, {}), "");
        card.refresh (true);
        EXPECT_TRUE (button.isExporting());
        EXPECT_EQ (button.getTitle(), "Cancel export");
        // triggerClick only posts the click. The pump below delivers it before the scope ends, so
        // the cancel arrives while the export still can't get at the timeline. Once the lock is
        // released, the export can run on and notice it.
        button.triggerClick();
        test::pumpMessagesFor (100);
    }
    ASSERT_TRUE (test::pumpMessagesUntil ([&p] { return ! (bool) p.getTimelineExportState()["busy"]; }, 20000));
    EXPECT_EQ (menus, 0) << "the stop mark opened the export menu";
    EXPECT_EQ (p.getTimelineExportState()["message"].toString(), "Timeline export cancelled.");
    EXPECT_EQ (f.editor().buildWorkspaceState()["timelineExport"]["message"].toString(), "Timeline export cancelled.")
        << "what the page shows";
    // A cancelled export must leave no file behind, not even a partial one.
    EXPECT_FALSE (target.exists());

    card.refresh (true);
    EXPECT_FALSE (button.isExporting()) << "the export look is back";
    EXPECT_EQ (button.getTitle(), "Export audio");
    // The second click goes through the same button and raises the count from 0 to 1, which also
    // proves that the counter would have caught a menu opened by the first click.
    button.triggerClick();
    test::pumpMessagesFor (100);
    EXPECT_EQ (menus, 1) << "idle again, the button exports";
}

//==============================================================================
// A plug-in's take with a processed result on disk, as a saved state brings them back.
void loadTakeWithResult (AudioPluginAudioProcessor& p, const juce::File& folder, bool withResult)
{
    // Take and result have the same length, one second, but different levels, 0.5 and 0.25.
    // Without a result an empty File is passed on. A failed ASSERT in here ends only this helper;
    // the calling test runs on.
    const auto length = (int) rate;
    const auto take = folder.getChildFile ("take.wav"), result = folder.getChildFile ("result.wav");
    ASSERT_TRUE (test::writeWavFile (take, test::constantBuffer (1, length, 0.5f), rate, 16));
    if (withResult)
        ASSERT_TRUE (test::writeWavFile (result, test::constantBuffer (1, length, 0.25f), rate, 16));
    test::restoreTakeFiles (p, take, withResult ? result : juce::File(), rate);
    ASSERT_EQ (p.hasProcessedAudioLoaded(), withResult);
}

TEST (WiredPage, ADragFromTheCardHandsTheResultToTheSystemWhereTheHintOffersIt)
{
    for (const auto withResult : { true, false })
    {
        SCOPED_TRACE (withResult ? "with a result" : "without one");
        // Declared before the editor because the set-up lambda writes the take and the result into
        // this folder, and because the files must still be there while the editor uses them.
        test::TempHome files;
        test::StandInEditor f (Wrapper::wrapperType_VST3, true, false, [&] (AudioPluginAudioProcessor& p)
        {
            loadTakeWithResult (p, files.folder(), withResult);
        });
        juce::StringArray handedOut;
        // Records the file instead of starting a system drag. Returning true says that the drag
        // began. The completion callback is never called, so the editor must still count the drag
        // as active after the pointer is released.
        f.editor().setExternalDragStarter ([&handedOut] (const juce::File& file, std::function<void()>)
        {
            handedOut.add (file.getFullPathName());
            return true;
        });
        showPresented (f.host, true);
        auto& card = f.editor().getVisualizer();
        ASSERT_TRUE (card.isShowing());
        card.refresh (true);
        EXPECT_EQ (card.hintText() == "Drag transformed audio to your DAW", withResult);

        test::DesktopPointer pointer (f.editor());
        // The pointer works in the editor's coordinates, while the positions below are worked out
        // within the card, so each one is converted first.
        const auto inEditor = [&] (juce::Point<int> local) { return f.editor().getLocalPoint (&card, local).toFloat(); };
        const auto underPointer = [] { return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(); };

        // The card's own hint row shows the dragging hand only where a drag starts.
        const auto hintRow = inEditor ({ card.getWidth() / 2, card.getHeight() - 26 });
        pointer.move (hintRow);
        // Checked before the cursor: if another component covered the hint row, the cursor and
        // drag checks below would say nothing about the card.
        ASSERT_EQ (underPointer(), &card);
        EXPECT_EQ (card.getMouseCursor() == juce::MouseCursor::DraggingHandCursor, withResult);
        pointer.press (hintRow);
        // Two pixels must stay below the distance that starts a drag; the next move, 30 across and
        // 10 down, must exceed it. The move to 60 belongs to the same press and must not hand the
        // file out a second time.
        pointer.drag (hintRow.translated (2.0f, 0.0f));
        EXPECT_TRUE (handedOut.isEmpty()) << "a shaky click is no drag";
        pointer.drag (hintRow.translated (30.0f, 10.0f));
        pointer.drag (hintRow.translated (60.0f, 10.0f));
        pointer.release (hintRow.translated (60.0f, 10.0f));
        if (withResult)
        {
            ASSERT_EQ (handedOut.size(), 1) << "one drag per press";
            EXPECT_EQ (handedOut[0], files.folder().getChildFile ("result.wav").getFullPathName());
            EXPECT_TRUE (f.editor().isResultDragActive()) << "until the system ends it";
        }
        else
        {
            EXPECT_TRUE (handedOut.isEmpty());
        }

        // Inside the card the timeline keeps its own drags, and its own cursor.
        pointer.pause();
        auto* timeline = card.getTimelineView();
        ASSERT_NE (timeline, nullptr);
        const auto inside = inEditor (timeline->getBounds().getCentre());
        pointer.move (inside);
        ASSERT_EQ (underPointer(), timeline);
        EXPECT_NE (underPointer()->getMouseCursor(), juce::MouseCursor::DraggingHandCursor);
        pointer.press (inside);
        pointer.drag (inside.translated (60.0f, 0.0f));
        pointer.release (inside.translated (60.0f, 0.0f));
        // The list is not cleared after the first drag, so an unchanged size, 1 with a result and
        // 0 without, shows that dragging inside the timeline handed out nothing more.
        EXPECT_EQ (handedOut.size(), withResult ? 1 : 0);
    }
}

//==============================================================================
TEST (WiredPage, TheStripsSwitchesAndTheProcessButtonFollowThePublishedState)
{
    // A voice is chosen at set-up, and the service is marked reachable below, so that a disabled
    // Process button later on can be put down to the state under test.
    test::StandInEditor f (Wrapper::wrapperType_Standalone, true, false,
                           [] (AudioPluginAudioProcessor& p) { p.setVoice ("Voice A"); });
    auto& p = f.processor();
    showPresented (f.host, true);
    p.setServiceReachable (true);
    auto& page = *f.editor().getWorkspace();
    auto& group = f.editor().getRecordControls();
    auto& overdub = group.getOverdubSwitch();
    auto& monitor = group.getMonitorSwitch();
    auto& process = f.editor().getProcessButton();
    ASSERT_TRUE (overdub.isVisible());
    ASSERT_TRUE (monitor.isVisible());

    // A take starts: the next state greys Overdub and the Process button.
    ASSERT_TRUE (p.beginStandaloneTake (0, false));
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // Eight blocks of 512 make 4096 samples, roughly 93 ms at 44.1 kHz. The take needs some audio
    // in it, as the recorded length must be above zero once it is stopped.
    for (int i = 0; i < 8; ++i)
    {
        test::fill (block, 0.1f);
        p.processBlock (block, midi);
    }
    ASSERT_TRUE (p.isRecording());
    // The test publishes by itself and reads the switches straight after, without waiting on the
    // message loop. Each step below has to publish again before it checks anything.
    page.publishWorkspaceState (true);
    EXPECT_FALSE (overdub.isEnabled());
    EXPECT_FALSE (process.isEnabled());

    // The page stops it; the next periodic publish gives both back.
    f.editor().handleWorkspaceCommand (juce::var ("stop"));
    ASSERT_FALSE (p.isRecording());
    ASSERT_GT (p.getRecordedLength(), 0);
    page.publishWorkspaceState (false);
    EXPECT_TRUE (overdub.isEnabled());
    EXPECT_TRUE (monitor.isEnabled());
    EXPECT_TRUE (process.isEnabled());

    // While the page asks to confirm replacing the clip, neither switch takes a click.
    p.getClipState().setPendingReplacement (p.getClipState().clipId(), {}, false, "Take.wav", "import", juce::var());
    page.publishWorkspaceState (false);
    EXPECT_FALSE (overdub.isEnabled());
    EXPECT_FALSE (monitor.isEnabled());
    // The answer must name the question it belongs to, so the id is read from the activity that
    // the pending replacement created. Confirm is false: the replacement is declined and the
    // switches come back.
    const auto activity = p.getClipState().currentActivity();
    f.editor().handleWorkspaceCommand (command ("resolveReplacement", { { "id", activity["id"] }, { "confirm", false } }));
    page.publishWorkspaceState (false);
    EXPECT_TRUE (overdub.isEnabled());
    EXPECT_TRUE (monitor.isEnabled());

    // A running job: the button cancels it, except while its result is made ready or a
    // cancel is under way.
    auto& job = p.getJobWorkerHost().cloudJobFlags();
    // Each pair is a stage and whether the button may be clicked in it. Stages 3 and 7 are the two
    // exceptions; 8 follows 7 to show that the button comes back while the job is still running.
    const std::pair<int, bool> stages[] = { { 2, true }, { 3, false }, { 7, false }, { 8, true } };
    for (const auto& [stage, enabled] : stages)
    {
        // The flags are written directly and no worker runs, so each stage holds still for as long
        // as the check needs it.
        job.running.store (true);
        job.stage.store (stage);
        page.publishWorkspaceState (false);
        EXPECT_EQ (process.isEnabled(), enabled) << "stage " << stage;
    }
    // The job is cleared before the service goes away. Otherwise the button would still be in its
    // cancelling role, and the last check would not be about the missing service alone.
    job.running.store (false);
    job.stage.store (0);
    p.setServiceReachable (false);
    page.publishWorkspaceState (false);
    EXPECT_FALSE (process.isEnabled()) << "no service";
}

//==============================================================================
TEST (WiredPage, AnAccountSwitchEndsTheReferenceUploadThePageWasSending)
{
    // Two ways for the interrupted upload to end: the rest of the recording turns up after the
    // switch, or nothing more comes and the window is closed.
    enum class Then { latePartsArrive, windowCloses };
    for (const auto then : { Then::latePartsArrive, Then::windowCloses })
    {
        SCOPED_TRACE (then == Then::latePartsArrive ? "late parts" : "the window closes");
        test::StandInEditor f (Wrapper::wrapperType_VST3);
        auto& editor = f.editor();
        showPresented (f.host, false, true);
        const auto& access = f.processor().getCloneAccess();

        // The page sends the first half of a recording, then the user changes accounts.
        const auto wav = cloneTest::toneWav (4.0, 0.5f);
        const auto requestId = juce::Uuid().toDashedString();
        const juce::var consent = objectOf ({ { "accepted", true }, { "version", currentCloneConsentVersion } });
        // Begin announces the total size and the current upload generation, and the chunks that
        // follow are tied to it by the request id and placed by their byte offset.
        editor.handleWorkspaceCommand (command ("cloneReferenceBegin", { { "requestId", requestId },
                                                                         { "uploadGeneration", (juce::int64) f.processor().getCloneReferenceUpload().generation },
                                                                         { "consent", consent }, { "name", "Take.wav" },
                                                                         { "size", (juce::int64) wav.getSize() } }));
        // An odd size is covered too: for 5 bytes the first part has 2 and the second, sent as the
        // size less this offset, has 3.
        const auto firstHalf = wav.getSize() / 2;
        editor.handleWorkspaceCommand (command ("cloneReferenceChunk", { { "requestId", requestId }, { "offset", 0 },
                                                                         { "data", juce::Base64::toBase64 (wav.getData(), firstHalf) } }));
        ASSERT_EQ (access.message, "");

        auto second = f.service.account();
        second.userName = "second singer";
        second.accessToken = "tok-second";
        second.uid = "acct-2002";
        // The service has to know the second account before the editor signs in with its token.
        // Signing out first makes this a real switch, which is what must end the upload.
        f.service.setAccount (second);
        editor.signOut();
        editor.enterSignedInState ("second singer", "tok-second", "acct-2002");
        ASSERT_TRUE (editor.isSignedIn());

        if (then == Then::latePartsArrive)
        {
            // They reach nobody: the new account is told nothing of them.
            editor.handleWorkspaceCommand (command ("cloneReferenceChunk", { { "requestId", requestId }, { "offset", (juce::int64) firstHalf },
                                                                             { "data", juce::Base64::toBase64 (wav.begin() + firstHalf,
                                                                                                               wav.getSize() - firstHalf) } }));
            // With both parts and the end delivered, the recording would be complete. An upload
            // that had survived the switch would start here, so an idle, silent access state shows
            // that it was dropped.
            editor.handleWorkspaceCommand (command ("cloneReferenceEnd", { { "requestId", requestId } }));
            test::pumpMessagesFor (200);
            EXPECT_EQ (access.message, "");
            EXPECT_FALSE (access.busy) << "no upload started";
            continue;
        }

        // Nothing lingers, so the page is kept for the next window.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! f.processor().getAccountRecord().refreshPending; }, 15000));
        // The page is presented again after the account change, announcing that it can be reused,
        // and only then does the window close. An upload still held open would keep the processor
        // from retaining the page.
        f.host.presentPage (true);
        f.host.close();
        EXPECT_NE (f.host.processor->getKeptWorkspace().component, nullptr);
    }
}

//==============================================================================
// A session signed in to the account stand-in, which serves support requests too.
struct SupportSession
{
    SupportSession()
    {
        service.http().on ("GET", "/", [] (const test::RecordedRequest&) { return test::Reply::json (200, "{}"); });
        host.processor->prepareToPlay (rate, 512);
        host.open();
    }

    juce::String token() const { return service.account().accessToken; }

    // Opens the page as the one presented document and answers a support session from it.
    juce::var askForSupport (const juce::String& requestId)
    {
        auto& editor = *host.editor;
        showPresented (host);
        auto& view = *editor.getWorkspace();
        // Stopping the view's timer and fixing its document id leave the test in charge of the
        // page: the command below carries the same id, "doc-1", so it comes from the document that
        // the view regards as current.
        view.stopTimer();
        view.pageLifecycle().documentId = "doc-1";
        const test::WorkspacePageDouble page (view);
        host.processor->setServiceReachable (true);
        editor.handleWorkspaceCommand (command ("supportSession", { { "requestId", requestId }, { "documentId", "doc-1" } }));
        juce::var answer;
        // Only an answer with this request's id counts. If none arrives within ten seconds the
        // returned var is still void, which the caller's object check turns into a failure.
        test::pumpMessagesUntil ([&]
        {
            for (const auto& e : page.eventsNamed ("qormSupportResult"))
                if (e.payload["requestId"].toString() == requestId)
                    answer = e.payload;
            return ! answer.isVoid();
        }, 10000);
        return answer;
    }

    // The catalog and the address scope both draw on the account service, so it comes first. The
    // host comes last, so that it starts with the redirected addresses and goes away before the
    // servers.
    test::StandInAccountService service;
    test::StandInCatalogService catalog { service.http(), service.account().accessToken };
    test::ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };
    test::EditorHost host;
};

TEST (WiredPage, SupportWorksAfterARestoredSession)
{
    enum class Then { newProgramRun, newWindow };
    for (const auto then : { Then::newProgramRun, Then::newWindow })
    {
        SCOPED_TRACE (then == Then::newProgramRun ? "the next run" : "another window");
        SupportSession s;
        auto& first = *s.host.editor;
        first.enterSignedInState (s.service.account().userName, s.token(), "account-1");
        // A positive balance shows that the account has been loaded from the service before the
        // window closes.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return s.host.processor->getCreditBalance() > 0; }, 15000));
        s.host.close();

        // For the next run the processor is replaced as well, so nothing held in memory can carry
        // the session over and it has to come from what was saved. For another window the same
        // processor stays.
        if (then == Then::newProgramRun)
        {
            s.host.processor = test::makeProcessor (Wrapper::wrapperType_VST3);
            s.host.processor->prepareToPlay (rate, 512);
        }
        auto& restored = s.host.open();
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return restored.isSignedIn(); }, 15000)) << "the session came back";
        EXPECT_EQ (restored.getSignInState().getAccountId(), "account-1");

        // The requests of the sign-in and the restore are dropped, so the count below covers only
        // the one support request.
        s.service.http().clearRequests();
        const auto answer = s.askForSupport ("0a1b-2c");
        ASSERT_TRUE (isJsonObject (answer));
        EXPECT_EQ ((int) answer["status"], 200);
        EXPECT_TRUE (isJsonObject (answer["payload"]));
        int sent = 0;
        for (const auto& r : s.service.http().requests())
            sent += r.path == "/v1/support/session" ? 1 : 0;
        EXPECT_EQ (sent, 1);
    }

    // A session another program saved since, for another token, takes no stale identifier.
    SupportSession s;
    s.host.editor->enterSignedInState (s.service.account().userName, s.token(), "account-1");
    s.host.close();
    ASSERT_TRUE (writeSessionFile ("someone else", "token-elsewhere"));
    // The saved account id is bound to the token it was saved with. The session file now holds
    // another token, and asking for that one yields an empty id, while the earlier token still
    // finds "account-1".
    EXPECT_EQ (readSessionAccount ("token-elsewhere"), "");
    EXPECT_EQ (readSessionAccount (s.token()), "account-1");

    // Signing out forgets both.
    s.host.processor = test::makeProcessor (Wrapper::wrapperType_VST3);
    // A fresh processor signs out here, so both files must go even though this processor did not
    // write them.
    s.host.open().signOut();
    EXPECT_FALSE (sessionFile().exists());
    EXPECT_FALSE (sessionAccountFile().exists());
}

// Searches depth first, testing each child before its descendants and never the root itself. The
// first button with exactly this text is returned, visible or not, and nullptr if there is none.
// The component tree keeps ownership.
juce::Button* findButton (juce::Component& root, const juce::String& text)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* inner = findButton (*child, text))
            return inner;
    }
    return nullptr;
}

TEST (WiredPage, TheDrawersSignInShowsTheSignInPage)
{
    test::StandInEditor f (Wrapper::wrapperType_VST3);
    auto& editor = f.editor();
    showPresented (f.host);
    auto& drawer = editor.getDrawer();
    drawer.setOpen (true, true);
    ASSERT_TRUE (drawer.isOpen());

    // Another window of this processor signed it in to another account meanwhile: the
    // open drawer offers this window a sign-in.
    f.processor().setAccessToken ("tok-another-window");
    // The token went to the processor alone, so this editor must still count as signed out. The
    // drawer is then refreshed by hand to take up the changed state.
    ASSERT_FALSE (editor.isSignedIn());
    drawer.refreshFromState();
    auto* signIn = findButton (drawer, "Sign in");
    ASSERT_NE (signIn, nullptr);
    // The login component that existed before the click is remembered, since the sign-in page
    // shows up as a different one. The click is only posted, hence the wait for the change.
    const auto* before = editor.getLoginComponent();
    signIn->triggerClick();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return editor.getLoginComponent() != before; }, 5000)) << "the click reached nothing";
    EXPECT_TRUE (editor.getLoginComponent()->isShowing());
    EXPECT_FALSE (drawer.isOpen());
}
} // namespace
} // namespace qorm
