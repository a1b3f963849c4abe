/*
 * Sends processing requests to a real processor with a recording editor and checks at which gate
 * each one stops. RequestFixture starts in a state that passes the gates, and a test then changes
 * one thing, so a missing click on Process can be traced to that change. A stopped request may be
 * silent, leave a notice, leave a continuation with the editor, or leave a pending replacement for
 * the page to confirm. The recipe tests at the end check the text made from a clip: its members,
 * their order and when it changes.
 */
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/TempHome.h"
#include "tests/workspace/RecordingCommandEditor.h"
#include "tests/workspace/WorkspacePageSession.h"

#include "core/JsonValues.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/WorkspaceCommandDispatcher.h"
#include "workspace/WorkspaceProcessingRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor;
constexpr double rate = 48000.0;

// A signed-in, reachable processor holding a take of the given length (and, when
// asked, its processed result) under the limit of 2 seconds, with the voice "Ada".
struct RequestFixture
{
    explicit RequestFixture (double takeSeconds = 1.0, bool withResult = false,
                             Wrapper::WrapperType wrapper = Wrapper::wrapperType_VST3)
        : processor (test::makeProcessor (wrapper)), editor (*processor)
    {
        processor->prepareToPlay (rate, 512);
        // The lengths used here are whole numbers of samples: 2.0005 s is 96024 and 2.002 s is
        // 96096. Rounding therefore does not move a take across the limit.
        const auto length = (int) std::llround (takeSeconds * rate);
        EXPECT_TRUE (test::writeWavFile (take, test::constantBuffer (1, length, 0.5f), rate, 32));
        if (withResult)
            EXPECT_TRUE (test::writeWavFile (result, test::constantBuffer (1, length, 0.25f), rate, 32));
        test::restoreTakeFiles (*processor, take, withResult ? result : juce::File(), rate);
        processor->getClipState().restore (test::json (R"({"clipId":"clip-1","jobs":[]})"));
        processor->setVoice ("Ada");
        processor->setServiceReachable (true);
        setLimit (2);
        session.presentShown();
    }

    void setLimit (int seconds)
    {
        processor->setProcessingLimits (test::objectOf ({ { "schema_version", 2 }, { "max_recording_seconds", seconds } }));
    }

    // Sets up what the Clone gates look at: the access, a price of 10 credits per second, the
    // transpose support and a selected clone. The access is always granted, so a test that wants
    // it refused must overwrite it afterwards.
    void grantClone (bool transposeSupported)
    {
        auto& a = processor->getCloneAccess();
        a.entitled = true;
        a.creditsPerSecond = 10;
        a.rateRevision = 3;
        a.transposeSupported = transposeSupported;
        a.transposeLimit = 12;
        processor->getClipState().setClone (test::objectOf ({ { "id", "6f1c2d3e-4a5b-4c6d-8e7f-901234567890" }, { "name", "Take 3" },
                                                             { "duration", 9.5 }, { "expires_at", "2031-01-01T00:00:00Z" } }));
        // If the clone were not taken, requests would run as for a plain clip and the Clone tests
        // would check nothing.
        EXPECT_TRUE (isJsonObject (processor->getClipState().clone()));
    }

    void setTranspose (float semitones)
    {
        auto* parameter = processor->getParameterState().getParameter ("transpose");
        // A parameter is set in the host's range of 0 to 1, so the semitones are converted first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (semitones));
    }

    // The 4 is the scenario number, which must come back unchanged in the replacement payload and
    // in the editor's recorded call.
    void request (bool confirmed = false) { requestWorkspaceProcessing (editor, *processor, 4, confirmed); }
    int clicks() const { return (int) std::count (editor.calls.begin(), editor.calls.end(), juce::String ("clickProcessButton")); }
    // A void activity means that nothing is waiting for an answer.
    bool pending() const { return ! processor->getClipState().currentActivity().isVoid(); }

    // The order of these members matters. The folder must exist before the two paths are made from
    // it, and the processor before the editor that refers to it. Destruction runs backwards, so
    // the editor goes before the processor and the folder goes last.
    test::TempHome home;
    juce::File take = home.folder().getChildFile ("take.wav");
    juce::File result = home.folder().getChildFile ("result.wav");
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    test::RecordingCommandEditor editor;
    test::WorkspacePageSession session;
};

TEST (ProcessingRequest, APlainClipPassesEveryGateAndClicksProcessOnce)
{
    RequestFixture f;
    // Differs from the 10 that grantClone sets, so a price wrongly taken from the Clone access
    // would show.
    f.processor->setCreditsPerSecond (7);
    f.request();
    EXPECT_EQ (f.clicks(), 1);
    EXPECT_EQ (f.editor.notice, "");
    // Without a Clone selection neither the price nor the reference is looked at.
    EXPECT_EQ (f.processor->getCreditsPerSecond(), 7);
    EXPECT_FALSE (f.editor.calls.contains ("ensureCloneReference"));
}

TEST (ProcessingRequest, SilentPreconditionsStopWithoutANotice)
{
    struct Case
    {
        const char* label;
        std::function<void (RequestFixture&)> change;
    };
    const Case cases[] = {
        { "signed out", [] (RequestFixture& f) { f.editor.signedIn = false; } },
        { "unreachable", [] (RequestFixture& f) { f.processor->setServiceReachable (false); } },
        { "microphone pending", [] (RequestFixture& f) { f.processor->setMicrophonePending (true); } },
        { "no voice", [] (RequestFixture& f) { f.processor->setVoice ({}); } },
    };
    for (const auto& c : cases)
    {
        // A new fixture for each case keeps the changes from adding up. With two reasons to stop,
        // a gate that no longer worked would go unnoticed.
        RequestFixture f;
        c.change (f);
        f.request();
        EXPECT_EQ (f.clicks(), 0) << c.label;
        EXPECT_EQ (f.editor.notice, "") << c.label;
        EXPECT_FALSE (f.pending()) << c.label;
    }
}

TEST (ProcessingRequest, CloneGatesCheckAccessPitchAndPrice)
{
    struct Case
    {
        const char* label;
        bool entitled, transposeSupported;
        float transpose;
        const char* notice;
        int clicks;
    };
    // Missing support matters only when there is something to shift: a transpose of 0 passes and 1
    // is stopped. With support, 1 lies within the limit of 12 and passes.
    const Case cases[] = {
        { "no access", false, true, 0.0f, processingRequestTexts::noCloneAccess, 0 },
        { "transpose 0 without support", true, false, 0.0f, "", 1 },
        { "transpose 1 without support", true, false, 1.0f, processingRequestTexts::clonePitch, 0 },
        { "transpose 1 with support", true, true, 1.0f, "", 1 },
    };
    for (const auto& c : cases)
    {
        RequestFixture f;
        f.grantClone (c.transposeSupported);
        f.processor->getCloneAccess().entitled = c.entitled;
        f.setTranspose (c.transpose);
        f.request();
        EXPECT_EQ (f.editor.notice, juce::String (c.notice)) << c.label;
        EXPECT_EQ (f.clicks(), c.clicks) << c.label;
        // A request that got through has made the Clone price the processor's price and has asked
        // for the reference.
        if (c.clicks == 1)
        {
            EXPECT_EQ (f.processor->getCreditsPerSecond(), 10) << c.label;
            EXPECT_TRUE (f.editor.calls.contains ("ensureCloneReference")) << c.label;
        }
    }
}

TEST (ProcessingRequest, AReferenceStillBeingPreparedDefersTheRequestToItsContinuation)
{
    RequestFixture f;
    f.grantClone (true);
    // The editor then keeps the continuation it is given, and the request ends without a click or
    // any later retry of its own.
    f.editor.cloneReferenceReady = false;
    f.request();
    EXPECT_EQ (f.clicks(), 0);
    ASSERT_TRUE (f.editor.heldContinuation != nullptr);

    f.editor.cloneReferenceReady = true;
    // Lets the recording editor carry out the repeated request as well as record it. The
    // continuation makes a new, unconfirmed request with the same scenario, and this one reaches
    // the click.
    f.editor.runsProcessingRequest = true;
    f.editor.heldContinuation (f.editor);
    EXPECT_TRUE (f.editor.calls.contains ("requestWorkspaceProcessing:4"));
    EXPECT_EQ (f.clicks(), 1);
}

TEST (ProcessingRequest, TheLengthGateAllowsOneMillisecondOverTheLimit)
{
    struct Case
    {
        const char* label;
        double seconds;
        int limit;
        const char* notice;
    };
    // With a limit of 2 s, 2.0005 s is half a millisecond over and passes, while 2.002 s is two
    // milliseconds over and stops. A limit of 0 does not mean unlimited: it switches processing
    // off.
    const Case cases[] = {
        { "0.0005 s over", 2.0005, 2, "" },
        { "0.002 s over", 2.002, 2, "2 seconds max. Use a shorter recording." },
        { "limit 0", 1.0, 0, "New processing disabled." },
    };
    for (const auto& c : cases)
    {
        RequestFixture f (c.seconds);
        f.setLimit (c.limit);
        f.request();
        EXPECT_EQ (f.editor.notice, juce::String (c.notice)) << c.label;
        EXPECT_EQ (f.clicks(), juce::String (c.notice).isEmpty() ? 1 : 0) << c.label;
        // Only the length notice forces a publish of its own.
        EXPECT_EQ (f.editor.calls.contains ("publishWorkspaceState"), juce::String (c.notice).isNotEmpty()) << c.label;
    }
}

TEST (ProcessingRequest, SigningOutBetweenChecksAndStartShowsTheSignInPage)
{
    RequestFixture f;
    // The editor still counts as signed in, so the early check passes and the missing token is
    // found later. Unlike the silent signed-out case, this one must tell the user.
    f.editor.accessToken.clear();
    f.request();
    EXPECT_EQ (f.clicks(), 0);
    EXPECT_EQ (f.editor.notice, processingRequestTexts::signIn);
    EXPECT_TRUE (f.editor.calls.contains ("showLoginUi"));
}

TEST (ProcessingRequest, AnExistingResultAsksOnceAndConfirmedRequestsNeverAsk)
{
    RequestFixture f (1.0, true);
    ASSERT_TRUE (f.processor->hasProcessedAudioLoaded());
    f.request();
    ASSERT_TRUE (f.pending());
    // Kept so that its id can be compared after the second request: the same id means the pending
    // question was not replaced by a new one.
    const auto activity = f.processor->getClipState().currentActivity();
    EXPECT_EQ (readAsText (activity["kind"]), "process");
    // The payload holds the recipe and the scenario from the moment of asking.
    const auto payload = f.processor->getClipState().pendingReplacementPayload();
    EXPECT_EQ (readAsText (payload["signature"]), f.editor.recipe);
    EXPECT_EQ (readAsInt32 (payload["scenario"], -1), 4);

    // A second request while the page has not answered changes nothing.
    f.request();
    EXPECT_EQ (readAsText (f.processor->getClipState().currentActivity()["id"]), readAsText (activity["id"]));
    EXPECT_EQ (f.clicks(), 0);

    // Needs a fixture of its own, because the first one still has a question pending.
    RequestFixture confirmed (1.0, true);
    confirmed.request (true);
    EXPECT_FALSE (confirmed.pending());
    EXPECT_EQ (confirmed.clicks(), 1);
}

TEST (ProcessingRequest, TheReplacementRoundTripEndsInOneClick)
{
    RequestFixture f (1.0, true);
    // Without this the confirmed request would be recorded but not run, and no click would follow.
    f.editor.runsProcessingRequest = true;
    WorkspaceCommandDispatcher dispatcher { *f.processor, f.editor, [&f] { return f.session.view.get(); } };
    f.request();
    // The page's answer has to name the activity it resolves, so the id is read from the pending
    // one. The dispatcher then has the editor repeat scenario 4 as confirmed, which skips the
    // question and clears the activity.
    const auto id = readAsText (f.processor->getClipState().currentActivity()["id"]);
    ASSERT_TRUE (id.isNotEmpty());
    dispatcher.handleWorkspaceCommand (test::objectOf ({ { "version", 1 }, { "action", "resolveReplacement" },
                                                         { "id", id }, { "confirm", true } }));
    EXPECT_TRUE (f.editor.calls.contains ("requestWorkspaceProcessing:4,confirmed"));
    EXPECT_FALSE (f.pending());
    EXPECT_EQ (f.clicks(), 1);
}

//==============================================================================
TEST (ProcessingRequestRecipe, OnlyAChangeOfTheClipChangesTheText)
{
    RequestFixture f;
    const auto first = makeClipRecipe (*f.processor);
    // Equal text has to mean an unchanged clip, so making it twice must give the same result.
    EXPECT_EQ (makeClipRecipe (*f.processor), first);
    const auto recipe = test::json (first);
    // The names are compared as one string because their order is part of the text.
    EXPECT_EQ (test::memberNames (recipe).joinIntoString (","),
               "voice,modelReference,choir,harmonyStack,cleanup,group,clone,transpose,timing,result,resultPath");

    auto* timing = f.processor->getParameterState().getParameter ("timing");
    // Moves the value by at least 0.3 wherever it starts: 0.6 goes to 0.2 and 0.5 goes to 0.8.
    timing->setValueNotifyingHost (timing->getValue() > 0.5f ? 0.2f : 0.8f);
    EXPECT_NE (makeClipRecipe (*f.processor), first);
}

TEST (ProcessingRequestRecipe, ThePrimaryStandaloneInstanceAddsItsTuningAndRange)
{
    RequestFixture f (1.5, false, Wrapper::wrapperType_Standalone);
    const auto recipe = test::json (makeClipRecipe (*f.processor));
    const auto names = test::memberNames (recipe);
    // Checked before the order, since indexOf gives -1 for a missing name and -1 would pass as
    // coming earlier.
    for (const auto* key : { "sourceTuning", "sourceTuningKey", "sourceTuningScale", "sourceStart", "sourceDuration" })
        EXPECT_TRUE (names.contains (key)) << key;
    EXPECT_LT (names.indexOf ("timing"), names.indexOf ("sourceStart"));
    EXPECT_LT (names.indexOf ("sourceDuration"), names.indexOf ("result"));
    EXPECT_NEAR ((double) recipe["sourceDuration"], 1.5, 1.0e-9);
}
} // namespace
} // namespace qorm
