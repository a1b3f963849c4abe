/*
 * Checks the rules that decide what the editor shows and what a record request does, as plain
 * functions from an input struct to an answer, with no editor, processor or message loop. Most
 * tests are tables: a base input describes a common situation, a row changes a few of its fields,
 * and the row's name goes into the failure message. Times are passed in as numbers, so the fade
 * runs without a clock. The last tests cover the text that describes the workspace, the record
 * request and the views that leave the transport keys free.
 */
#include "editor/WorkspacePageState.h"

#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace qorm
{
namespace
{
using pageState::Inputs;

// Signed in, with a page that is neither presented nor loading: the page failed or went away.
Inputs pageAway()
{
    Inputs in;
    // Everything else keeps its default, so a test has to set each further fact it relies on.
    in.signedIn = in.hasPage = true;
    return in;
}

// The normal state of a working page: presented, revealed now and therefore also revealed once.
// Tests clear single flags to get the states on the way there.
Inputs revealed (const juce::String& view)
{
    auto in = pageAway();
    in.pagePresented = in.workspaceRevealed = in.workspaceRevealedOnce = true;
    in.view = view;
    return in;
}

// Wanted and shown are separate answers, and the table holds all four pairings except neither.
// Wanted follows the view once the page is revealed, and before that the capture or a held clip.
// Shown says whether the strip has a place at all, which is why a revealed home view is shown but
// not wanted.
TEST (PageStateStrip, WantedAndShownFollowThePageAndTheCapture)
{
    struct Case { const char* what; Inputs in; bool wanted, shown; };
    auto recordingAway = pageAway();
    recordingAway.recording = true;
    auto recordingPresented = recordingAway;
    // Differs from the row before only in the presented flag. A page that is presented but not yet
    // revealed takes the strip's place away even while recording.
    recordingPresented.pagePresented = true;
    auto armedLoading = pageAway();
    armedLoading.captureArmed = true;
    // Loading has the same effect: the armed capture wants the strip, but it waits for the page.
    armedLoading.pageLoading = true;
    auto failedWithClip = pageAway();
    failedWithClip.hasOriginal = true;
    auto openingWithClip = failedWithClip;
    openingWithClip.workspaceOpening = true;
    auto lostAfterReveal = pageAway();
    // One reveal is enough to keep the strip shown after the page is lost. The view is unset here,
    // so it is not wanted.
    lostAfterReveal.workspaceRevealedOnce = true;
    auto signedOutRecording = recordingAway;
    // Signing out hides the strip but does not change that the recording wants it.
    signedOutRecording.signedIn = false;
    auto auditionAway = pageAway();
    auditionAway.auditionPlaying = true;
    // An audition keeps the strip shown even while the workspace opens, where a held clip alone
    // does not.
    auditionAway.workspaceOpening = true;

    const Case cases[] = {
        { "recording, page away, never revealed", recordingAway, true, true },
        { "recording, page presented but not revealed", recordingPresented, true, false },
        { "armed while the page loads", armedLoading, true, false },
        { "failed page holding a clip", failedWithClip, true, true },
        { "failed page holding a clip while opening", openingWithClip, true, false },
        { "page lost after a reveal, home view", lostAfterReveal, false, true },
        { "signed out while recording", signedOutRecording, true, false },
        { "audition plays while opening", auditionAway, false, true },
        { "revealed, account view", revealed ("account"), false, true },
        { "revealed, home view", revealed ("home"), false, true },
        { "revealed, discover view", revealed ("discover"), true, true },
        { "revealed, history view", revealed ("history"), true, true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (pageState::wantsTimelineStrip (c.in), c.wanted) << c.what;
        EXPECT_EQ (pageState::isTimelineShown (c.in), c.shown) << c.what;
    }
}

// The hold lasts 200 ms and the fade 180 ms. Both are measured from startMs, which is moved when
// the one passes into the other.
TEST (PageStateStrip, FadeHoldsThenFallsAsACubeAndEnds)
{
    pageState::TimelineFade fade;
    fade.holding = true;
    fade.startMs = 1000.0;

    // No alpha during the hold means there is nothing to change yet, up to and including 199 ms.
    EXPECT_FALSE (fade.advance (1000.0).alpha.has_value());
    EXPECT_FALSE (fade.advance (1199.0).alpha.has_value());
    EXPECT_TRUE (fade.holding);

    // The hold ends at 200 ms and the fade starts from that frame.
    const auto first = fade.advance (1200.0);
    ASSERT_TRUE (first.alpha.has_value());
    EXPECT_FLOAT_EQ (*first.alpha, 1.0f);
    EXPECT_FALSE (fade.holding);
    // The start moves to the frame that ended the hold. A late frame therefore begins the fade at
    // full alpha instead of jumping into the middle of it.
    EXPECT_DOUBLE_EQ (fade.startMs, 1200.0);

    // 90 of 180 ms have gone, so half is left, and 0.5 cubed is 0.125.
    const auto half = fade.advance (1290.0);
    EXPECT_FLOAT_EQ (*half.alpha, 0.125f);
    EXPECT_FALSE (half.finished);

    // 180 ms after the new start nothing is left, and the same step reports the end.
    const auto last = fade.advance (1380.0);
    EXPECT_FLOAT_EQ (*last.alpha, 0.0f);
    EXPECT_TRUE (last.finished);

    // A clock that stepped back or far ahead stays within 0..1.
    EXPECT_FLOAT_EQ (pageState::fadeAlpha (-50.0), 1.0f);
    EXPECT_FLOAT_EQ (pageState::fadeAlpha (1.0e9), 0.0f);
}

TEST (PageStateStrip, TourFrameCoversTheStripGrownByFive)
{
    using R = juce::Rectangle<int>;
    // Five short of the largest int: growing by five on both sides would need a width of that
    // maximum plus five. The expected width is 0, not a wrapped number.
    constexpr auto huge = std::numeric_limits<int>::max() - 5;
    struct Case { const char* what; R visualizer, controls; bool controlsVisible; R expected; };
    // In the first row the union runs from x 20 to 136 + 819 = 955 and from y 647 to 813, so it is
    // 935 by 166. Five more on each side give 15, 642, 945, 176. An empty rectangle must stay out
    // of the union, or its corner at 0, 0 would pull the frame to the origin.
    const Case cases[] = {
        { "visualizer and controls", { 136, 647, 819, 166 }, { 20, 686, 100, 88 }, true, { 15, 642, 945, 176 } },
        { "controls hidden", { 136, 647, 819, 166 }, { 20, 686, 100, 88 }, false, { 131, 642, 829, 176 } },
        { "controls empty", { 136, 647, 819, 166 }, {}, true, { 131, 642, 829, 176 } },
        { "visualizer empty", {}, { 20, 686, 100, 88 }, true, { 15, 681, 110, 98 } },
        { "width that would overflow", { 0, 0, huge, 10 }, {}, false, { -5, -5, 0, 20 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pageState::tourRectangle (c.visualizer, c.controls, c.controlsVisible), c.expected) << c.what;

    // The highlight needs all three: the tour as the open utility, a step that concerns the strip,
    // and an area with some size. A width of 0 is enough to hide it.
    const R area (10, 10, 50, 50);
    EXPECT_TRUE (pageState::tourHighlightVisible ("tour", "audio", area));
    EXPECT_TRUE (pageState::tourHighlightVisible ("tour", "listen", area));
    EXPECT_FALSE (pageState::tourHighlightVisible ("tour", "voice", area));
    EXPECT_FALSE (pageState::tourHighlightVisible ("", "audio", area));
    EXPECT_FALSE (pageState::tourHighlightVisible ("tour", "audio", R (10, 10, 0, 50)));
}

TEST (PageStateOverlay, FailedPageOffersWhatTheClipAllows)
{
    struct Case { const char* what; Inputs in; bool original, clip, play; };
    // The base allows all three actions; each further row takes away one condition and shows which
    // actions depend on it.
    auto held = pageAway();
    held.hasOriginal = held.hasResult = true;
    held.resultSamples = 44100;
    held.standalone = true;
    held.audibleClipLength = 44100;
    auto recording = held;
    // Recording blocks all three, even though the earlier clip and its result are still there.
    recording.recording = true;
    auto processing = held;
    processing.processing = true;
    auto emptyResult = held;
    // Only the export of the result goes. Playing depends on the audible length, which is still
    // 44100.
    emptyResult.resultSamples = 0;
    auto bound = held;
    // Bound to ARA, the clip can still be exported but not played from the overlay.
    bound.boundToAra = true;
    const Case cases[] = {
        { "a clip with its result", held, true, true, true },
        { "while recording", recording, false, false, false },
        { "while a job runs", processing, true, false, true },
        { "an empty result", emptyResult, true, false, true },
        { "bound to ARA", bound, true, true, false },
    };
    for (const auto& c : cases)
    {
        const auto o = pageState::decideOverlay (c.in);
        EXPECT_TRUE (o.shown) << c.what;
        // Stops the test here if there are no actions, because the lines below dereference the
        // optional.
        ASSERT_TRUE (o.actions.has_value()) << c.what;
        EXPECT_EQ (o.actions->exportOriginal, c.original) << c.what;
        EXPECT_EQ (o.actions->exportClip, c.clip) << c.what;
        EXPECT_EQ (o.actions->playClip, c.play) << c.what;
    }

    // A page that still loads, or is presented, has not failed: no actions at all.
    auto loading = held;
    loading.pageLoading = true;
    EXPECT_FALSE (pageState::decideOverlay (loading).actions.has_value());
    auto presented = held;
    presented.pagePresented = true;
    EXPECT_FALSE (pageState::decideOverlay (presented).actions.has_value());
}

// A job can be cancelled, have a cancel pending, or neither, but no row has both. Phases 1, 2, 4
// and 8 can be cancelled, phase 3 cannot, and phase 7 counts as pending even without a request. In
// phase 4 a request turns available into pending. Values such as 0 and 9 give neither.
TEST (PageStateOverlay, CancelFollowsTheJobPhase)
{
    struct Case { int phase; bool cancelRequested, available, pending; };
    const Case cases[] = {
        { 1, false, true, false }, { 2, false, true, false }, { 3, false, false, false },
        { 4, false, true, false }, { 7, false, false, true }, { 8, false, true, false },
        { 4, true, false, true },  { 0, false, false, false }, { 9, false, false, false },
    };
    for (const auto& c : cases)
    {
        auto in = pageAway();
        in.processing = true;
        in.jobPhase = c.phase;
        in.cancelRequested = c.cancelRequested;
        const auto status = pageState::decideOverlay (in).status;
        ASSERT_TRUE (status.has_value());
        EXPECT_TRUE (status->jobRunning);
        EXPECT_EQ (status->cancelAvailable, c.available) << "phase " << c.phase << " cancel " << c.cancelRequested;
        EXPECT_EQ (status->cancelPending, c.pending) << "phase " << c.phase << " cancel " << c.cancelRequested;
    }
}

// The rows leave signedIn at its default, which is signed out. The overlay goes only when the
// sign-in page is presented and no saved session is being checked.
TEST (PageStateOverlay, SignedOutWaitsForTheSignInPage)
{
    struct Case { const char* what; bool hasLogin, presented, checking; bool shown, checkingShown; };
    const Case cases[] = {
        { "no sign-in page yet", false, false, false, true, false },
        { "sign-in page not yet presented", true, false, false, true, false },
        { "sign-in page presented", true, true, false, false, false },
        { "presented while a saved session is checked", true, true, true, true, true },
    };
    for (const auto& c : cases)
    {
        Inputs in;
        in.hasPage = true;
        in.hasLoginPage = c.hasLogin;
        in.loginPresented = c.presented;
        in.checkingSession = c.checking;
        in.reducedMotion = true;
        const auto o = pageState::decideOverlay (in);
        EXPECT_EQ (o.shown, c.shown) << c.what;
        ASSERT_TRUE (o.status.has_value()) << c.what;
        // The status is compared only while the overlay waits for the sign-in page; for the other
        // rows it is enough that a status exists.
        if (o.waitingForLogin)
        {
            EXPECT_TRUE (o.status->opening) << c.what;
            EXPECT_TRUE (o.status->reduceMotion) << c.what;
            EXPECT_EQ (o.status->checking, c.checkingShown) << c.what;
        }
        EXPECT_FALSE (o.actions.has_value()) << c.what;
        // Signed out there is no strip to leave free, so the overlay must not limit itself to the
        // page's area.
        EXPECT_FALSE (o.coversPageOnly) << c.what;
    }

    // Signed in: the overlay stands until the page is presented and revealed, and
    // leaves the strip free once the strip is shown.
    auto presentedOnly = revealed ("discover");
    // Presented alone is not enough: until the reveal the overlay stays and still says that the
    // page is opening.
    presentedOnly.workspaceRevealed = false;
    const auto opening = pageState::decideOverlay (presentedOnly);
    EXPECT_TRUE (opening.shown);
    EXPECT_TRUE (opening.status->opening);
    EXPECT_FALSE (pageState::decideOverlay (revealed ("discover")).shown);
    auto away = pageAway();
    // A recording with the page away shows the strip, so the overlay has to leave room for it.
    away.recording = true;
    EXPECT_TRUE (pageState::decideOverlay (away).coversPageOnly);
}

TEST (PageStateSnapshot, AraBoundSnapshotLeavesOutWhatTheHostOwns)
{
    pageState::SnapshotInputs in;
    in.clipId = "clip-1";
    // The recipe is JSON held as text. It goes into the snapshot as a string, which is why the
    // test parses twice: first the snapshot, then its recipe member.
    in.recipe = R"({"voice":"Ada","resultPath":"/tmp/result.wav","transpose":0})";
    in.resultJobId = "job-7";
    in.sourcePath = "/tmp/take.wav";
    in.jobGeneration = 4;
    in.captureGeneration = 9;
    in.sourceSamples = 88200;
    in.sourceRate = 44100.0;
    // Holds no query but does hold a utility, so the setup checks below can tell an added member
    // from a copied one and a dropped one.
    in.presentation = test::objectOf ({ { "view", "discover" }, { "sort", "new" }, { "utility", "tour" } });
    in.stage = 2;

    for (const auto bound : { true, false })
    {
        in.boundToAra = bound;
        const auto text = pageState::makeWorkspaceSnapshot (in);
        const auto parsed = juce::JSON::parse (text);
        auto* object = parsed.getDynamicObject();
        ASSERT_NE (object, nullptr) << text;
        const auto& props = object->getProperties();
        // The order of the members is part of the result, because snapshots are compared as text:
        // the same members in another order would read as a change.
        EXPECT_EQ (props.getName (0).toString(), "clip");
        EXPECT_EQ (props.getName (1).toString(), "recipe");
        EXPECT_EQ (props.getName (props.size() - 1).toString(), "microphone");
        const auto recipe = juce::JSON::parse (parsed["recipe"].toString());
        EXPECT_EQ (recipe["voice"].toString(), "Ada");
        // These keys appear only in a snapshot that is not bound, the next group only in a bound
        // one. A key in the wrong group fails in both rounds of the loop.
        for (auto* key : { "source", "jobGeneration", "captureGeneration" })
            EXPECT_EQ (object->hasProperty (key), ! bound) << key << " bound " << bound;
        for (auto* key : { "sourceSamples", "sourceRate", "sourceStart", "resultJob", "resultAvailable", "resultSamples", "setup" })
            EXPECT_EQ (object->hasProperty (key), bound) << key << " bound " << bound;
        // The path of the result is taken out of the recipe when bound, while the voice stays in
        // both rounds.
        EXPECT_EQ (recipe.getDynamicObject()->hasProperty ("resultPath"), ! bound);
        if (bound)
        {
            EXPECT_EQ (parsed["setup"]["view"].toString(), "discover");
            // The setup has a query even though the presentation gave none, and leaves out the
            // utility that it did give.
            EXPECT_TRUE (parsed["setup"].getDynamicObject()->hasProperty ("query"));
            EXPECT_FALSE (parsed["setup"].getDynamicObject()->hasProperty ("utility"));
        }
    }

    // Anything the page shows that changes makes another text.
    in.boundToAra = false;
    // The same inputs with one flag changed must give another text, so that comparing two
    // snapshots is enough to see the change.
    const auto before = pageState::makeWorkspaceSnapshot (in);
    in.recording = true;
    EXPECT_NE (pageState::makeWorkspaceSnapshot (in), before);
}

TEST (RecordRequest, GatingCueAndReplacement)
{
    using Action = pageState::RecordRequest::Action;
    // The base is a request that would start a take. Its cue position is set throughout, so
    // whether a cue comes back depends on the rule and not on a missing position.
    const auto primary = []
    {
        pageState::RecordRequestInputs in;
        in.signedIn = in.standalone = in.primary = true;
        in.cuePosition = 48000;
        return in;
    };
    struct Case { const char* what; pageState::RecordRequestInputs in; Action action; std::optional<int64_t> cue; };
    std::vector<Case> cases;
    // Each row starts from a fresh base, so changes cannot pile up from one row to the next. The
    // generic parameter lets each row pass its own lambda.
    auto add = [&] (const char* what, auto change, Action action, std::optional<int64_t> cue = std::nullopt)
    {
        auto in = primary();
        change (in);
        cases.push_back ({ what, in, action, cue });
    };
    add ("R key with a cue", [] (auto& in) { in.useCue = true; }, Action::startTake, 48000);
    // A playing audition withholds the cue; the take starts all the same.
    add ("R key while an audition plays", [] (auto& in) { in.useCue = in.auditionPlaying = true; }, Action::startTake);
    add ("record button never passes the cue", [] (auto&) {}, Action::startTake);
    add ("primary holding audio records again", [] (auto& in) { in.hasOriginal = true; }, Action::startTake);
    add ("primary while its job runs", [] (auto& in) { in.processing = true; }, Action::startTake);
    // Holding audio matters only to a secondary instance. It must have the replacement confirmed
    // on the page, or, with the page away, ask for a reconnection first. A running job also stops
    // only a secondary instance.
    add ("secondary holding audio, page presented",
         [] (auto& in) { in.primary = false; in.hasOriginal = in.pagePresented = true; }, Action::confirmOnPage);
    add ("secondary holding audio, page away", [] (auto& in) { in.primary = false; in.hasOriginal = true; }, Action::reconnectFirst);
    add ("secondary without audio", [] (auto& in) { in.primary = false; in.useCue = true; }, Action::startTake);
    add ("secondary while a job runs", [] (auto& in) { in.primary = false; in.processing = true; }, Action::ignore);
    // From here on each row breaks a single condition, and each is enough for the request to be
    // ignored, even on a primary instance.
    add ("signed out", [] (auto& in) { in.signedIn = false; }, Action::ignore);
    add ("a plug-in", [] (auto& in) { in.standalone = false; }, Action::ignore);
    add ("recording", [] (auto& in) { in.recording = true; }, Action::ignore);
    add ("microphone in use", [] (auto& in) { in.microphoneActive = true; }, Action::ignore);
    add ("an activity runs", [] (auto& in) { in.activityRunning = true; }, Action::ignore);
    add ("a reference records", [] (auto& in) { in.referenceRecording = true; }, Action::ignore);
    for (const auto& c : cases)
    {
        const auto r = pageState::decideRecordRequest (c.in);
        EXPECT_EQ (r.action, c.action) << c.what;
        EXPECT_EQ (r.cue, c.cue) << c.what;
        // No row has a monitoring start pending, so there must be nothing to cancel.
        EXPECT_FALSE (r.cancelMonitoringStart) << c.what;
    }
}

// The cancellation is decided apart from the action: a request that is ignored as a whole still
// cancels a pending monitoring start. Only a reference recording keeps it.
TEST (RecordRequest, PendingMonitoringStartIsCancelledUnlessAReferenceRecords)
{
    pageState::RecordRequestInputs ignored;   // signed out: the request itself does nothing
    ignored.monitoringStartPending = true;
    const auto r = pageState::decideRecordRequest (ignored);
    EXPECT_EQ (r.action, pageState::RecordRequest::Action::ignore);
    EXPECT_TRUE (r.cancelMonitoringStart);

    ignored.referenceRecording = true;
    EXPECT_FALSE (pageState::decideRecordRequest (ignored).cancelMonitoringStart);
}

// The keys are free when the strip is visible, the view is discover, personal or history, and
// nothing lies over it: no utility, neither of the two drawers, no activity. The later rows start
// from discover and break one of these at a time. A drawerOpen member that is false counts as
// closed, so its value decides and not its presence.
TEST (RecordRequest, LibraryViewsLetTheTransportKeysAct)
{
    using test::objectOf;
    struct Case { const char* what; juce::var presentation; bool visualizer, nativeDrawer, activity, open; };
    const Case cases[] = {
        { "discover", objectOf ({ { "view", "discover" } }), true, false, false, true },
        { "personal", objectOf ({ { "view", "personal" } }), true, false, false, true },
        { "history", objectOf ({ { "view", "history" } }), true, false, false, true },
        { "home", objectOf ({ { "view", "home" } }), true, false, false, false },
        { "no view reads as home", objectOf ({}), true, false, false, false },
        { "not an object", juce::var(), true, false, false, false },
        { "a utility over it", objectOf ({ { "view", "discover" }, { "utility", "tour" } }), true, false, false, false },
        { "the page's drawer open", objectOf ({ { "view", "discover" }, { "drawerOpen", true } }), true, false, false, false },
        { "the page's drawer closed", objectOf ({ { "view", "discover" }, { "drawerOpen", false } }), true, false, false, true },
        { "the native drawer open", objectOf ({ { "view", "discover" } }), true, true, false, false },
        { "an activity runs", objectOf ({ { "view", "discover" } }), true, false, true, false },
        { "the strip hidden", objectOf ({ { "view", "discover" } }), false, false, false, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pageState::isLibraryViewOpen (c.visualizer, c.presentation, c.nativeDrawer, c.activity), c.open) << c.what;
}
} // namespace
} // namespace qorm
