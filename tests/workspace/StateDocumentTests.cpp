/*
 * Builds the workspace state document from a processor and an editor and checks its full text,
 * chosen keys, and what a build does to the processor and editor on the way. StateFixture puts a
 * processor of one kind into a known state, and a table case changes that state before
 * WorkspaceStateBuilder reads it. The recording editor keeps the builder's requests as strings in
 * call order, so tests clear that log before the build they want to look at. The control rules are
 * tested on plain WorkspaceActivity values through decideNativeControls, then once more through a
 * real build.
 */
#include "tests/ara/AraInProcessQorm.h"
#include "tests/editor/WidgetTestSupport.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/TempHome.h"
#include "tests/workspace/DocumentPaths.h"
#include "tests/workspace/RecordingStateEditor.h"

#include "cloud/JobResultDownload.h"
#include "core/JsonValues.h"
#include "editor/NativeRecordButton.h"
#include "workspace/WorkspaceStateBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor;
using test::Expect;
using test::expectKeys;

// Shared by the processors and the take file. A buffer of 4800 frames therefore lasts 4800 / 48000
// = 0.1 s, the figure one sourceDuration case expects, so a new rate would change that text.
constexpr double rate = 48000.0;
// The UUID form matters: a case below uses "job-1" instead and gets no cloudResult. Both ids are
// also spelled out in the paths of the inherited-history case, so a change here has to be made
// there too.
constexpr const char* jobA = "0c8f7a1e-1111-4222-8333-944455556666";
constexpr const char* jobB = "1d9a8b2f-2222-4333-8444-a55566667777";

// Chooses the branch of the StateFixture constructor. The number also enters a trace as its tens
// digit, so reordering the values changes those traces but no outcome.
enum class Kind
{
    standalone,
    vst3,
    ara
};

// One processor of the given kind holding the clip "clip-1", with a recording editor
// over it; the bound instance comes from a song of the in-process ARA host.
struct StateFixture
{
    // Sets own or bound before anything calls processor(). The editor is built on that processor
    // and so comes after it, and the empty job list gives the kinds the same starting record.
    explicit StateFixture (Kind kind)
    {
        if (kind == Kind::ara)
        {
            // Each step needs what an earlier one returned: the document comes from the host, the
            // sequence takes the timeline, the instance takes the track. Own stays null on this
            // branch, which is what makes processor() return bound.
            host = test::makeInProcessQormHost();
            song = host->createDocument ("Song");
            auto& timeline = song->addMusicalContext ("Song timeline");
            auto& track = song->addRegionSequence ("Vocals", timeline);
            auto& instance = song->addInstance (&track, ARA::kARAPlaybackRendererRole | ARA::kARAEditorRendererRole, "Vocals insert");
            // The fixture only borrows this processor. It is reached through an instance that song
            // created, so it must not be used once song is gone.
            bound = &test::processorOf (instance);
            instance.prepare (rate, 512);
        }
        else
        {
            own = test::makeProcessor (kind == Kind::standalone ? Wrapper::wrapperType_Standalone : Wrapper::wrapperType_VST3);
            own->prepareToPlay (rate, 512);
        }
        editor = std::make_unique<test::RecordingStateEditor> (processor());
        restoreClip ("[]");
    }

    AudioPluginAudioProcessor& processor() { return own != nullptr ? *own : *bound; }

    // The clip's record with these jobs (JSON text of an array) and further members.
    void restoreClip (const juce::String& jobs, const juce::String& moreMembers = {})
    {
        // The members are pasted straight after the array, so moreMembers has to begin with a
        // comma. With "[]" and ,"view":1 the text becomes {"clipId":"clip-1","jobs":[],"view":1};
        // without the comma it would not parse.
        processor().getClipState().restore (test::json (R"({"clipId":"clip-1","jobs":)" + jobs + moreMembers + "}"));
    }

    // Gives the clip 0.1 s of stereo audio and, if asked, a result of the same length at half the
    // level. A failed ASSERT here returns from this helper only, so the calling test goes on with
    // the failure recorded.
    void holdAudio (bool withResult)
    {
        ASSERT_TRUE (processor().setCapturedAudio (test::constantBuffer (2, 4800, 0.5f)));
        if (withResult)
            processor().setProcessedAudio (test::constantBuffer (2, 4800, 0.25f));
    }

    // A take file in the test's home, restored as the clip's source the way a saved
    // clip comes back.
    void holdTakeOnDisk()
    {
        const auto take = home.folder().getChildFile ("take.wav");
        ASSERT_TRUE (test::writeWavFile (take, test::constantBuffer (2, 4800, 0.5f), rate, 32));
        // The restore starts from the processor's own saved tree, so its other properties keep
        // their values and only the take's path and position rate are new.
        auto tree = test::savedTree (processor());
        tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
        tree.setProperty ("clipPositionSampleRate", rate, nullptr);
        test::restoreTree (processor(), tree);
        // A restore that did not load the file would leave no length. Stopping here keeps such a
        // failure from looking like a wrong key in the document.
        ASSERT_GT (processor().getRecordedLength(), 0);
    }

    // The host-facing setter takes the normalised range 0 to 1. The blend cases use 0, 0.5 and 1
    // and expect the same figures back as clip.blend.
    void setBlend (float value) { processor().getParameterState().getParameter ("blend")->setValueNotifyingHost (value); }

    void setDownload (const juce::String& jobId, int lastStatus, juce::int64 retryAtMs)
    {
        auto& scope = processor().getAccountRequestScope();
        JobDownloadStatus status;
        status.lastStatus = lastStatus;
        status.retryAtMs = retryAtMs;
        status.message = "Try again later.";
        // The status is stored under the generation the scope has at this moment. The call reports
        // whether it was taken, and a refusal would leave the case testing a job with no download
        // status.
        ASSERT_TRUE (scope.setDownloadStatus (scope.generation(), jobId, status));
    }

    // Makes a new builder for each call, so whatever one build leaves for the next lives in the
    // processor or the editor, not in the builder.
    juce::var build() { return WorkspaceStateBuilder (processor(), *editor).build(); }

    // Members are destroyed in reverse order, so this order matters: the editor goes before the
    // processor it was built on, the song before its host, and the temporary home last. The home
    // also exists before the constructor body creates a processor.
    test::TempHome home;
    std::unique_ptr<test::AraTestHost> host;
    std::unique_ptr<test::AraHostDocument> song;
    AudioPluginAudioProcessor* bound = nullptr;
    std::unique_ptr<AudioPluginAudioProcessor> own;
    std::unique_ptr<test::RecordingStateEditor> editor;
};

// A succeeded job of clip-1 whose result the service still keeps, with extra members.
juce::String succeededJob (const char* id, const juce::String& moreMembers = {})
{
    // Several cases make their variant by replacing a piece of this text, such as "preview":false
    // or the expiry date. If the wording or spacing here changes, those replacements match nothing
    // and the case silently tests the plain job. Extra members have to begin with a comma.
    return juce::String (R"({"id":")") + id + R"(","clipId":"clip-1","state":"succeeded","preview":false,)"
         + R"("created_at":"2030-03-01T10:00:00Z","result_expires_at":"2030-04-01T00:00:00Z","recovery":{"enabled":true},)"
         + R"("settings":{"voice":"Ada"},"client_context":{"clip_name":"take.wav","clip_duration":2.5})" + moreMembers + "}";
}


juce::String loadGolden (const juce::String& name)
{
    // Line endings are brought to "\n" so that a checkout with Windows endings compares equal. A
    // file that does not exist loads as an empty string, which fails the comparison instead of
    // stopping the program.
    return juce::File (QORM_SOURCE_DIR).getChildFile ("tests/workspace/golden").getChildFile (name).loadFileAsString().replace ("\r\n", "\n");
}

//==============================================================================
// The key order is the page's contract: the whole text, order included, against
// documents kept beside the tests (QORM_UPDATE_GOLDEN=1 rewrites them).
TEST (StateDocumentGolden, EachKindOfInstanceBuildsItsDocumentInThePagesOrder)
{
    const struct
    {
        Kind kind;
        const char* file;
    } cases[] = {
        { Kind::standalone, "StateDocumentStandalone.json" },
        { Kind::vst3, "StateDocumentVst3.json" },
        { Kind::ara, "StateDocumentAra.json" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        StateFixture f (c.kind);
        // One finished job is put in, so the compared text also covers the keys and order inside a
        // job record.
        f.restoreClip ("[" + succeededJob (jobA) + "]");
        auto document = f.build();
        // Setting a property that is already there replaces its value in place, so the key keeps
        // the position the builder gave it and the order check still covers it.
        document.getDynamicObject()->setProperty ("os", "<os>");   // the machine's
        const auto text = juce::JSON::toString (document).replace ("\r\n", "\n") + "\n";

        // The rewrite comes before the comparison, so an updating run compares the text with what
        // it has just written. The differences then have to be judged from the changed files, not
        // from the test result.
        if (juce::SystemStats::getEnvironmentVariable ("QORM_UPDATE_GOLDEN", {}) == "1")
            juce::File (QORM_SOURCE_DIR).getChildFile ("tests/workspace/golden").getChildFile (c.file).replaceWithText (text, false, false, "\n");
        EXPECT_EQ (text, loadGolden (c.file));
    }
}

//==============================================================================
TEST (StateDocumentPage, SignedOutThePageGetsNothingWhileTheDrawerGetsTheWholeDocument)
{
    StateFixture f (Kind::standalone);
    // Taken while signed in, to serve as the list of top-level names the drawer's document must
    // still have after sign-out.
    const auto signedIn = WorkspaceStateBuilder (f.processor(), *f.editor).buildForPage();
    ASSERT_TRUE (isJsonObject (signedIn));

    f.editor->signedIn = false;
    // The signed-in build above has filled the log. Without clearing it, the check for an empty
    // log could not tell that build's requests from new ones.
    f.editor->calls.clear();
    EXPECT_TRUE (WorkspaceStateBuilder (f.processor(), *f.editor).buildForPage().isVoid());
    EXPECT_TRUE (f.editor->calls.isEmpty()) << "nothing is prepared for a page that gets nothing";

    const auto drawer = f.build();
    // Only the names of the members are compared. Their values may differ, since one document was
    // built signed in and the other signed out.
    EXPECT_EQ (test::memberNames (drawer), test::memberNames (signedIn));
    EXPECT_TRUE (f.editor->calls.contains ("resetPrivateVoices:")) << "the caches follow the signed-out account";
}

// The caches are brought to the account before any key is read; each account's
// documents are asked for once, and only while the service answers.
TEST (StateDocumentPreparation, StepsRunInOrderForTheEditorsAccount)
{
    // The part after the colon is the account's token as the editor passed it. These calls are
    // expected in each case, with the token cut off when the editor is signed out.
    const juce::StringArray resets { "expireFileTooLongNotice", "resetAccountTransactions:token-1", "resetJobHistory:token-1",
                                     "refreshProcessingAccess", "resetCloneAccess:token-1", "resetAccountProfile:token-1",
                                     "resetPrivateVoices:token-1" };
    const struct
    {
        const char* what;
        bool signedIn, reachable, requestedBefore;
        // The catalogue is refreshed when its owner is not the editor's current account: ""
        // against "token-1" in the first case, "token-1" against no account in the last. Where
        // both are "token-1" no refresh is expected.
        juce::String catalogueOwner;
        juce::StringArray after;   // the calls after the resets
    } cases[] = {
        { "a new account online", true, true, false, "", { "requestPrivateVoices", "requestAccountProfile", "refreshWorkspaceCatalog" } },
        { "documents already asked for", true, true, true, "token-1", {} },
        { "offline", true, false, false, "token-1", {} },
        { "signed out with an old catalogue", false, true, false, "token-1", { "refreshWorkspaceCatalog" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StateFixture f (Kind::vst3);
        f.editor->signedIn = c.signedIn;
        // Both flags stand for requests already made. With them set, the build must not ask for
        // the voices and the profile a second time.
        f.editor->privateVoicesRequested = f.editor->profileRequested = c.requestedBefore;
        f.processor().setServiceReachable (c.reachable);
        PersonalModelsCache catalogue;
        catalogue.owner = c.catalogueOwner;
        f.processor().setPersonalModels (catalogue);

        f.build();
        auto expected = resets;
        // Cutting at the token turns "resetJobHistory:token-1" into "resetJobHistory:". An entry
        // without a token, such as "refreshProcessingAccess", comes back whole, because the cut
        // leaves a string alone when the text is not found.
        if (! c.signedIn)
            for (auto& call : expected)
                call = call.upToFirstOccurrenceOf ("token-1", false, false);
        else
            expected.insert (1, "requestVocalPreviewPolicy");   // the first build for the account
        // The policy request is expected even in the offline case, whereas the account's documents
        // are not asked for there. That is why it is inserted by sign-in alone and not listed per
        // case.
        expected.addArray (c.after);
        expected.add ("clearResultPortrait");
        // Comparing the joined text checks order, missing calls and extra calls at once, and a
        // failure prints both lists one call per line.
        EXPECT_EQ (f.editor->calls.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    }
}

// A preview made for another clip, or kept for another account, is dropped before
// the document is read; the policy is asked again for the account the editor shows.
TEST (StateDocumentPreparation, AVocalPreviewOfAnotherClipOrAccountIsDropped)
{
    StateFixture f (Kind::vst3);
    // Tells whether the request is in the log, not how often: indexOf gives -1 when it is missing.
    // The answer covers everything since the log was last cleared.
    const auto policyRequests = [&] { return f.editor->calls.indexOf ("requestVocalPreviewPolicy") >= 0; };

    f.build();
    EXPECT_TRUE (policyRequests()) << "the first build for an account";
    EXPECT_EQ (f.processor().getVocalPreviewAccount(), "token-1");

    // An empty clipId counts as fitting the clip, so that preview stays. In the last case the kept
    // account is "token-1" while the editor shows "token-2": the preview goes, the policy is asked
    // for, and "token-2" becomes the kept account.
    const struct { const char* what; juce::String previewClip, editorToken; bool dropped, asks; } cases[] = {
        { "the same clip and account", "clip-1", "token-1", false, false },
        { "no clip named", "", "token-1", false, false },
        { "another clip", "clip-2", "token-1", true, true },
        { "another account", "clip-1", "token-2", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.editor->accessToken = c.editorToken;
        // The fixture is shared by the cases and a build stores the editor's token as the preview
        // account, so each case puts "token-1" back first.
        f.processor().setVocalPreviewAccount ("token-1");
        // The "ready" member is the mark looked for after the build: if it is gone, the preview
        // document was dropped.
        f.processor().setVocalPreviewDocument (test::json (R"({"clipId":")" + c.previewClip + R"(","ready":true})"));
        f.editor->calls.clear();
        f.build();
        EXPECT_EQ (f.processor().getVocalPreviewDocument().hasProperty ("ready"), ! c.dropped);
        EXPECT_EQ (policyRequests(), c.asks);
        EXPECT_EQ (f.processor().getVocalPreviewAccount(), c.editorToken);
    }

    // Signed out, the preview goes with the account and nothing is asked.
    f.editor->signedIn = false;
    f.editor->calls.clear();
    f.build();
    EXPECT_EQ (f.processor().getVocalPreviewAccount(), "");
    EXPECT_FALSE (policyRequests());
}

//==============================================================================

TEST (StateDocumentCases, KeysThatDependOnTheInstanceTheClipAndItsJobs)
{
    // This is 2030-03-17 in UTC, after the "expired" case's date of 2030-03-02 and before the
    // usual expiry of 2030-04-01. The 429 cases expect a builder clock that has reached this
    // moment but not the minute after it.
    const auto now = (juce::int64) 1900000000000;
    const struct
    {
        const char* what;
        Kind kind;
        // A case that needs only the fixture's starting state passes nullptr. The loop tests for
        // that, because calling an empty std::function throws.
        std::function<void (StateFixture&)> setUp;
        // Expected values are written as JSON text, so a string carries its own quotes, as in
        // R"("daw")", while numbers and booleans stand bare. In a path, a job is picked by its
        // position or by "#" and its id.
        std::vector<Expect> expect;
    } cases[] = {
        { "standalone without ARA", Kind::standalone, nullptr,
          { { "playbackMode", R"("standalone")" }, { "daw", R"("Standalone")" }, { "format", R"("Standalone")" },
            { "editorLayout.timelineHeight", "232" }, { "nativeStandaloneTransport", "true" },
            { "nativeJobAudition", "true" }, { "nativeClipPlayback", "true" }, { "nativeMicrophoneCapture", "true" },
            { "nativeReferenceRecording", "true" }, { "nativeAudioImportPreservesSetup", "true" },
            { "nativeLibraryPreviewRouting", "false" }, { "nativeHistoryDownloads", "false" }, { "nativeJobDrag", "false" },
            { "nativeVocalPreviewDaw", "false" } } },
        { "a VST3 plug-in", Kind::vst3, nullptr,
          { { "playbackMode", R"("daw")" }, { "format", R"("VST3")" }, { "daw", R"("")" }, { "editorLayout.timelineHeight", "190" },
            { "nativeJobAudition", "false" }, { "nativeLibraryPreviewRouting", "true" }, { "nativeHistoryDownloads", "true" },
            { "nativeTimelineDelete", "true" }, { "clip.sourceTuning", nullptr } } },
        { "bound to ARA", Kind::ara, nullptr,
          { { "playbackMode", R"("ara")" }, { "editorLayout.timelineHeight", "190" }, { "araAutomaticSource", "true" },
            { "sourceSyncing", "true" }, { "multiClipCapture", "false" }, { "nativeTimelineDelete", "false" },
            { "nativeStandaloneTransport", "false" } } },
        { "a job of an inherited history clip", Kind::vst3,
          [] (StateFixture& f)
          {
              // Both jobs name "clip-0" although the selected clip is "clip-1". Only the first is
              // listed in inheritedHistoryJobs, so it alone counts as matching and inherited.
              f.restoreClip (R"([{"id":")" + juce::String (jobA) + R"(","clipId":"clip-0","state":"succeeded"},)"
                                 R"({"id":")" + juce::String (jobB) + R"(","clipId":"clip-0","state":"succeeded"}])",
                             R"(,"inheritedHistoryJobs":[")" + juce::String (jobA) + R"("])");
          },
          { { "workspace.jobs.#0c8f7a1e-1111-4222-8333-944455556666.matchesSelectedClip", "true" },
            { "workspace.jobs.#0c8f7a1e-1111-4222-8333-944455556666.inherited", "true" },
            { "workspace.jobs.#1d9a8b2f-2222-4333-8444-a55566667777.matchesSelectedClip", "false" },
            { "workspace.jobs.#1d9a8b2f-2222-4333-8444-a55566667777.inherited", "false" } } },
        { "a download that got 404", Kind::vst3,
          [now] (StateFixture& f)
          {
              f.restoreClip ("[" + succeededJob (jobA) + "]");
              f.processor().setServiceReachable (true);
              // The service is reachable and the retry time already past, so neither can be the
              // reason the download is refused. What is left is the 404 itself, which also makes
              // the result unavailable.
              f.setDownload (jobA, 404, now - 1);
          },
          { { "workspace.jobs.0.cloudResult.available", "false" }, { "workspace.jobs.0.cloudResult.canDownload", "false" },
            { "workspace.jobs.0.cloudResult.message", R"("Try again later.")" },
            { "workspace.jobs.0.cloudResult.expiresAt", R"("2030-04-01T00:00:00Z")" } } },
        { "a 429 with its retry a minute ahead", Kind::vst3,
          [now] (StateFixture& f)
          {
              f.restoreClip ("[" + succeededJob (jobA) + "]");
              f.processor().setServiceReachable (true);
              // 60000 ms is one minute. Reachability is set to true above, so the wait alone turns
              // canDownload off while the result still counts as available.
              f.setDownload (jobA, 429, now + 60000);
          },
          { { "workspace.jobs.0.cloudResult.available", "true" }, { "workspace.jobs.0.cloudResult.canDownload", "false" } } },
        { "a 429 whose retry time has come", Kind::vst3,
          [now] (StateFixture& f)
          {
              f.restoreClip ("[" + succeededJob (jobA) + "]");
              f.processor().setServiceReachable (true);
              // The boundary value: a retry time equal to the present moment already allows the
              // download.
              f.setDownload (jobA, 429, now);
          },
          { { "workspace.jobs.0.cloudResult.available", "true" }, { "workspace.jobs.0.cloudResult.canDownload", "true" } } },
        { "a downloadable result while the service is unreachable", Kind::vst3,
          [] (StateFixture& f) { f.restoreClip ("[" + succeededJob (jobA) + "]"); },
          { { "workspace.jobs.0.cloudResult.available", "true" }, { "workspace.jobs.0.cloudResult.canDownload", "false" } } },
        { "an expired result", Kind::vst3,
          [] (StateFixture& f) { f.restoreClip ("[" + succeededJob (jobA).replace ("2030-04-01", "2030-03-02") + "]"); },
          { { "workspace.jobs.0.cloudResult.available", "false" } } },
        { "a preview job", Kind::vst3,
          [] (StateFixture& f) { f.restoreClip ("[" + succeededJob (jobA).replace (R"("preview":false)", R"("preview":true)") + "]"); },
          { { "workspace.jobs.0.matchesSelectedClip", "true" }, { "workspace.jobs.0.cloudResult", nullptr } } },
        { "a job id that is no job id", Kind::vst3,
          [] (StateFixture& f) { f.restoreClip ("[" + succeededJob ("job-1") + "]"); },
          { { "workspace.jobs.0.cloudResult", nullptr } } },
        { "a Windows path as the clip name", Kind::vst3,
          [] (StateFixture& f)
          { f.restoreClip ("[" + succeededJob (jobA).replace (R"("take.wav")", R"("C:\\Users\\Ada\\Takes\\take 2.wav")") + "]"); },
          { { "workspace.jobs.0.sourceName", R"("take 2.wav")" }, { "workspace.jobs.0.sourceDuration", "2.5" } } },
        { "a clip_duration of 0 on a clip whose audio is longer", Kind::vst3,
          [] (StateFixture& f)
          {
              // The held audio lasts 0.1 s. The expected missing sourceDuration shows that a
              // stated duration of 0 is not filled in from that audio.
              f.holdAudio (false);
              f.restoreClip ("[" + succeededJob (jobA).replace (R"("clip_duration":2.5)", R"("clip_duration":0)") + "]");
          },
          { { "workspace.jobs.0.sourceDuration", nullptr }, { "workspace.jobs.0.sourceAvailable", "true" } } },
        { "no client context: the held clip's name and duration", Kind::vst3,
          [] (StateFixture& f)
          {
              f.holdAudio (false);
              // This leaves an empty client_context object. The name then comes from the held
              // clip, and the duration is worked out from its audio as 4800 / 48000 = 0.1.
              f.restoreClip ("[" + succeededJob (jobA).replace (R"("clip_name":"take.wav","clip_duration":2.5)", "") + "]");
          },
          { { "workspace.jobs.0.sourceName", R"("Performance 1")" }, { "workspace.jobs.0.sourceDuration", "0.1" } } },
        { "a plug-in's downloaded copy of the result", Kind::vst3,
          [] (StateFixture& f)
          {
              f.restoreClip ("[" + succeededJob (jobA) + "]");
              // An empty file at the expected path is enough for resultAvailable. The path
              // contains the account id, so it has to be the id the recording editor reports.
              ASSERT_TRUE (workspaceJobResultFile (cloudClipsFolder(), "account-1", jobA).create());
          },
          { { "workspace.jobs.0.resultAvailable", "true" } } },
        { "the standalone program finds no downloaded copy", Kind::standalone,
          [] (StateFixture& f)
          {
              f.restoreClip ("[" + succeededJob (jobA) + "]");
              // The same file as in the plug-in case above, so the wrapper type is the only reason
              // for the opposite answer.
              ASSERT_TRUE (workspaceJobResultFile (cloudClipsFolder(), "account-1", jobA).create());
          },
          { { "workspace.jobs.0.resultAvailable", "false" } } },
        { "blend 0 with a result", Kind::standalone,
          [] (StateFixture& f)
          {
              f.holdAudio (true);
              f.setBlend (0.0f);
          },
          { { "clip.playback", R"("original")" }, { "clip.blend", "0.0" }, { "clip.result", R"("processed")" } } },
        { "blend 0.5 with a result", Kind::standalone,
          [] (StateFixture& f)
          {
              f.holdAudio (true);
              f.setBlend (0.5f);
          },
          { { "clip.playback", R"("blended")" }, { "clip.blend", "0.5" } } },
        { "blend 1 with a result", Kind::standalone,
          [] (StateFixture& f)
          {
              f.holdAudio (true);
              f.setBlend (1.0f);
          },
          { { "clip.playback", R"("transformed")" }, { "clip.blend", "1.0" }, { "clip.resultPlayable", "true" } } },
        { "blend 1 without a result", Kind::standalone,
          [] (StateFixture& f)
          {
              // With no result to blend towards, a blend of 1 is reported as 0.0 and playback as
              // "original", whatever the parameter says.
              f.holdAudio (false);
              f.setBlend (1.0f);
          },
          { { "clip.playback", R"("original")" }, { "clip.blend", "0.0" }, { "clip.result", R"("source")" },
            { "clip.resultPlayable", "false" }, { "clip.sourcePlayable", "true" }, { "sourceAvailable", "true" } } },
        { "a take on disk", Kind::standalone, [] (StateFixture& f) { f.holdTakeOnDisk(); },
          { { "clip.name", R"("take")" }, { "clip.sourceRegister.status", R"("analysing")" } } },
        { "a take on disk while capture is armed", Kind::standalone,
          [] (StateFixture& f)
          {
              f.holdTakeOnDisk();
              // The take is restored before arming. Compared with the case above, arming alone
              // changes the source register's status from "analysing" to "unavailable".
              ASSERT_TRUE (f.processor().armCapture());
          },
          { { "armed", "true" }, { "clip.sourceRegister.status", R"("unavailable")" } } },
        { "a pending replacement", Kind::standalone,
          [] (StateFixture& f)
          { f.processor().getClipState().setPendingReplacement ("clip-1", {}, false, "New take", "record", {}); },
          { { "replacement.kind", R"("record")" }, { "replacement.name", R"("New take")" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new fixture per case keeps one case's downloads, blend or armed state out of the next.
        StateFixture f (c.kind);
        if (c.setUp != nullptr)
            c.setUp (f);
        // This runs even if an ASSERT inside setUp failed, since that only leaves the lambda.
        // Wrong keys may then be a consequence of the set-up failure reported above them.
        expectKeys (f.build(), c.expect);
    }
}

// A microphone notice left in the clip's presentation is dropped, and written back to
// the record, wherever the permission is no concern or has been granted.
TEST (StateDocumentCases, AMicrophoneNoticeGoesWhereThePermissionIsNoConcern)
{
    const struct
    {
        Kind kind;
        bool granted, cleared;
    } cases[] = {
        { Kind::vst3, false, true },
        { Kind::standalone, false, false },
        { Kind::standalone, true, true },
    };
    for (const auto& c : cases)
    {
        // The trace reads as kind and permission: 10 for the plug-in, 0 for standalone refused and
        // 1 for standalone granted.
        SCOPED_TRACE ((int) c.kind * 10 + (int) c.granted);
        StateFixture f (c.kind);
        f.editor->microphoneGranted = c.granted;
        f.restoreClip ("[]", R"(,"presentation":{"clipId":"clip-1","view":"clip","notice":"Enable microphone access to record audio."})");
        const auto notice = juce::String (c.cleared ? "" : "Enable microphone access to record audio.");
        EXPECT_EQ (f.build()["workspace"]["presentation"]["notice"].toString(), notice);
        // The document and the clip's record are checked separately. Clearing the notice in the
        // document alone would let it come back with the next build.
        EXPECT_EQ (f.processor().getClipState().presentation()["notice"].toString(), notice);
        EXPECT_EQ (f.processor().getClipState().presentation()["view"].toString(), "clip");
    }
}

//==============================================================================
TEST (StateDocumentControls, ProcessAndRecordControlsFollowTheActivity)
{
    // The baseline in which processing and recording are both possible. A case changes only what
    // it is about, and a source length of 0 means there is nothing to process.
    WorkspaceActivity ready;
    ready.reachable = ready.sourceAvailable = ready.voiceChosen = true;
    ready.sourceLength = 48000;

    const struct
    {
        const char* what;
        std::function<void (WorkspaceActivity&)> change;
        // While a job runs, process tells whether it can be cancelled: yes at stages 2, 6 and 8
        // and no at 0, 3, 7 and 9 in this table. Being unreachable does not take that away at
        // stage 8. Recording is off during processing unless the clip timeline is used.
        bool process, record, visualizer;
        const char* caption;
        // The two looks exclude each other here. While recording, armed is set as well, yet only
        // the indicator is expected; armed alone gives the armed look and the text asking for
        // playback.
        bool armedLook, indicator;
        const char* status;
    } cases[] = {
        { "ready", nullptr, true, true, true, "Record", false, false, "" },
        { "unreachable", [] (WorkspaceActivity& a) { a.reachable = false; }, false, true, true, "Record", false, false, "" },
        { "no voice", [] (WorkspaceActivity& a) { a.voiceChosen = false; }, false, true, true, "Record", false, false, "" },
        { "no source audio", [] (WorkspaceActivity& a) { a.sourceLength = 0; }, false, true, true, "Record", false, false, "" },
        { "source synchronising", [] (WorkspaceActivity& a) { a.sourceAvailable = false; }, false, true, true, "Record", false, false, "" },
        { "armed", [] (WorkspaceActivity& a) { a.armed = true; }, false, true, true, "Stop", true, false, "Start DAW playback" },
        { "recording", [] (WorkspaceActivity& a) { a.recording = a.armed = true; }, false, true, true, "Stop", false, true, "" },
        { "microphone starting", [] (WorkspaceActivity& a) { a.microphonePending = true; }, false, false, true, "Starting...", false, false, "" },
        { "Clone reference recording", [] (WorkspaceActivity& a) { a.referenceRecording = true; }, true, false, true, "Record", false, false, "" },
        { "replacement waiting", [] (WorkspaceActivity& a) { a.replacementPending = true; }, true, false, false, "Record", false, false, "" },
        { "bound to ARA", [] (WorkspaceActivity& a) { a.boundToAra = true; }, true, true, true, "Capture", false, false, "" },
        { "processing at stage 2", [] (WorkspaceActivity& a) { a.processing = true; a.stage = 2; }, true, false, true, "Record", false, false, "" },
        { "processing at stage 7", [] (WorkspaceActivity& a) { a.processing = true; a.stage = 7; }, false, false, true, "Record", false, false, "" },
        { "processing at stage 3", [] (WorkspaceActivity& a) { a.processing = true; a.stage = 3; }, false, false, true, "Record", false, false, "" },
        { "processing at stage 0", [] (WorkspaceActivity& a) { a.processing = true; a.stage = 0; }, false, false, true, "Record", false, false, "" },
        { "processing at stage 9", [] (WorkspaceActivity& a) { a.processing = true; a.stage = 9; }, false, false, true, "Record", false, false, "" },
        { "processing on the clip timeline", [] (WorkspaceActivity& a) { a.processing = a.usesClipTimeline = true; a.stage = 6; },
          true, true, true, "Record", false, false, "" },
        { "unreachable while processing", [] (WorkspaceActivity& a) { a.processing = true; a.stage = 8; a.reachable = false; },
          true, false, true, "Record", false, false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Works on a copy, so a case's change does not reach the next one.
        auto activity = ready;
        if (c.change != nullptr)
            c.change (activity);
        const auto controls = decideNativeControls (activity);
        EXPECT_EQ (controls.processEnabled, c.process);
        EXPECT_EQ (controls.recordEnabled, c.record);
        EXPECT_EQ (controls.visualizerEnabled, c.visualizer);
        EXPECT_EQ (controls.recordCaption, c.caption);
        EXPECT_EQ (controls.recordArmed, c.armedLook);
        EXPECT_EQ (controls.recordingIndicator, c.indicator);
        EXPECT_EQ (controls.statusText, c.status);
    }
}

// A build reads the processor's job and take flags, writes them and hands the same
// reading to the controls: here a restored job resuming at stage 8.
TEST (StateDocumentControls, ABuildAppliesTheControlsOfTheStateItRead)
{
    StateFixture f (Kind::vst3);
    auto tree = test::savedTree (f.processor());
    // The record is saved as JSON text inside the tree. The cloudJob properties below name the
    // same job and clip, so the record and the saved job agree when the tree is restored.
    tree.setProperty ("workspace", R"({"clipId":"clip-1","jobs":[{"id":")" + juce::String (jobA) + R"(","state":"running","settings":{"voice":"Ada"}}]})", nullptr);
    tree.setProperty ("cloudJobId", jobA, nullptr);
    tree.setProperty ("cloudJobClipId", "clip-1", nullptr);
    tree.setProperty ("cloudJobSettings", R"({"voice":"Ada"})", nullptr);
    test::restoreTree (f.processor(), tree);

    const auto document = f.build();
    EXPECT_EQ (document["processing"], juce::var (true));
    EXPECT_EQ (document["stage"], juce::var (8));
    // One build must hand over the controls once. A second set would mean they were decided twice,
    // possibly from different readings.
    ASSERT_EQ (f.editor->appliedControls.size(), 1u);
    const auto& controls = f.editor->appliedControls.back();
    EXPECT_TRUE (controls.processEnabled) << "a resuming job can be cancelled";
    EXPECT_TRUE (controls.recordEnabled) << "a plug-in with its own timeline records while a clip processes";
    EXPECT_EQ (controls.recordCaption, "Record");
}

TEST (StateDocumentControls, ADisabledRecordButtonRestsWithNoHoverOrPress)
{
    // Hover and press move by steps in timerCallback, so the test calls it directly instead of
    // waiting for a running timer.
    NativeRecordButton button ("Record");
    button.setBounds (0, 0, 160, 40);
    test::DesktopPointer pointer (button);
    pointer.move ({ 50, 20 });
    pointer.press ({ 50, 20 });
    for (int i = 0; i < 10; ++i)
        button.timerCallback();
    // These two hold the test to a button that really is hovered and pressed. Otherwise the zeros
    // expected after disabling would prove nothing.
    ASSERT_GT (button.getHover(), 0.0f);
    ASSERT_GT (button.getPress(), 0.0f);

    // Counting begins after the animation, so the repaints caused by hovering and pressing are
    // left out.
    auto& repaints = test::countRepaints (button);
    setShownAndRepaint (button, true);
    EXPECT_EQ (repaints.count, 0) << "already enabled";
    EXPECT_GT (button.getHover(), 0.0f);

    setShownAndRepaint (button, false);
    EXPECT_FALSE (button.isEnabled());
    EXPECT_EQ (button.getHover(), 0.0f);
    EXPECT_EQ (button.getPress(), 0.0f);
    EXPECT_GE (repaints.count, 1);
    // The pointer is still over the button and pressed. Had only the current values been reset,
    // these ticks would move hover up again towards its old target.
    for (int i = 0; i < 10; ++i)
        button.timerCallback();
    EXPECT_EQ (button.getHover(), 0.0f) << "the targets went to rest too";
    // Ends the simulated press while the button still exists.
    pointer.release ({ 50, 20 });
}
} // namespace
} // namespace qorm
