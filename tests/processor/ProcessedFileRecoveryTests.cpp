#include "core/BinaryXml.h"
#include "core/DeviceIdentifiers.h"
#include "core/JsonValues.h"
#include "platform/AppFolders.h"
#include "tests/processor/ReopenedClip.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qorm::test
{
namespace
{
using Wrapper = juce::AudioProcessor;

const juce::String otherClipId ("0a1b2c3d4e5f40718293a4b5c6d7e8f9");
constexpr const char* connectNotice = "Connect to recover the processed file. Your clip and settings are saved locally.";

// JSON::parse gives a void var for text it can't read instead of raising an error, so a typo in a
// literal shows up later as missing properties.
juce::var json (const juce::String& text) { return juce::JSON::parse (text); }
} // namespace

//==============================================================================
TEST (ProcessedFileRecovery, AReopenedProjectGetsItsProcessedAudioBack)
{
    ReopenedClip f (Wrapper::wrapperType_VST3);
    ASSERT_TRUE (f.p().isRecoveryPending());
    ASSERT_NE (f.p().getFollowUpTimer(), nullptr);

    // The host keeps playing while the result is swapped in.
    std::atomic<bool> playing { true };
    // Written by the audio thread and read by the test thread, hence atomic. The count is how the
    // test knows that playback really moved on.
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        while (playing.load())
        {
            // processBlock works in place, so the buffer still holds the previous output. Clearing
            // it keeps one pass from feeding the next.
            buffer.clear();
            f.p().processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    f.signIn (standInToken, "ada");
    f.p().setServiceReachable (true);
    // The editor's answer about the recovery choice starts it.
    f.p().setAudioRecoveryStatus (recoveryOn(), standInToken);

    auto* thread = f.p().getRecoveryThread();
    ASSERT_NE (thread, nullptr);
    EXPECT_EQ (thread->getThreadName(), "Recover processed file");
    EXPECT_EQ (f.p().getProcessingNotice(), recoveringNotice);
    // Both triggers that could start a recovery are fired while one is under way. An unchanged
    // thread pointer shows that neither replaced it.
    f.tick();
    f.fireFollowUpTimer();
    EXPECT_EQ (f.p().getRecoveryThread(), thread) << "one recovery at a time";

    // The outcome is kept and asserted only after the join. An ASSERT here would leave the
    // function with the audio thread still joinable, and destroying such a std::thread terminates
    // the program.
    const bool installed = pumpMessagesUntil ([&] { return f.p().hasProcessedAudioLoaded(); }, 20000);
    const int blocksBefore = blocks.load();
    // Waits for at least one more block to finish after the swap, so the audio thread has run with
    // the new audio in place before it is stopped.
    pumpMessagesUntil ([&] { return blocks.load() > blocksBefore; });
    playing.store (false);
    audio.join();
    ASSERT_TRUE (installed);
    EXPECT_EQ (f.p().getProcessingNotice(), "");
    EXPECT_FALSE (f.p().isRecoveryPending());
    EXPECT_TRUE (f.editor.saw ("visualizer forced"));

    // The service's result is the take inverted (and brought back to the take's level).
    for (int i : { 0, 1000, 20000 })
        EXPECT_NEAR (f.recoveredSample (0, i), -f.take.getSample (0, i), 0.002f) << i;

    // Exactly one file must remain, and the processor's path and the record's resultPath must both
    // name it. If they differed, a later save and a later recovery would disagree about the
    // result.
    const auto recovered = f.recoveredFiles();
    ASSERT_EQ (recovered.size(), 1);
    EXPECT_EQ (f.p().getProcessedRecordingFilePath(), recovered[0].getFullPathName());
    EXPECT_EQ (readAsText (f.p().getProcessedFileRecovery()["resultPath"]), recovered[0].getFullPathName());

    // The confirmation is posted in the background after the install, so it has to be waited for.
    // The loop below then checks that it carried the sign-in's token.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return f.requestsEndingWith ("/result-received") == 1; }));
    for (const auto& r : f.service.http().requests())
        if (r.path == "/v1/jobs/" + f.jobId + "/result-received")
            EXPECT_EQ (r.header ("authorization"), std::string ("Bearer ") + standInToken);

    // The next save points at the recovered file, which outlives the answer.
    juce::MemoryBlock block;
    f.p().getStateInformation (block);
    const auto saved = juce::ValueTree::fromXml (*readBinaryXml (block));
    EXPECT_EQ (saved["processedRecordingFilePath"].toString(), recovered[0].getFullPathName());
    // Gives any clean-up still queued behind the answer a chance to run before the file is looked
    // for. Checking at once could pass just ahead of a late deletion.
    pumpMessagesFor (50);
    EXPECT_TRUE (recovered[0].existsAsFile());
}

TEST (ProcessedFileRecovery, WaitsUntilEverythingAllowsIt)
{
    struct Row
    {
        const char* name;
        // block closes a single gate and unblock opens the same one again. A null unblock means
        // the row checks only that the recovery holds back.
        std::function<void (ReopenedClip&)> block, unblock;
    };
    // Each row breaks one condition while the others stay met, so a failure points at one gate.
    // For example, the record belongs to "ada": signing in as "bob" with a valid token must still
    // hold the recovery, and signing in as "ada" releases it.
    const Row rows[] = {
        { "signed out", [] (ReopenedClip& f) { f.signIn ({}, {}); },
          [] (ReopenedClip& f) { f.signIn (standInToken, "ada"); } },
        { "access token is not the session's",
          [] (ReopenedClip& f) { f.p().setAccessToken (standInToken); f.p().setAccountSession ("older-token", "ada"); },
          [] (ReopenedClip& f) { f.signIn (standInToken, "ada"); } },
        { "another account: the record's decides", [] (ReopenedClip& f) { f.signIn (standInToken, "bob"); },
          [] (ReopenedClip& f) { f.signIn (standInToken, "ada"); } },
        { "a saved job waits to resume", [] (ReopenedClip& f) { f.reopen (f.record(), true); }, nullptr },
        { "a take is armed", [] (ReopenedClip& f) { EXPECT_TRUE (f.p().armCapture()); }, nullptr },
        { "recovery choice unknown", [] (ReopenedClip& f) { f.p().setAudioRecoveryStatus ({}, {}); },
          [] (ReopenedClip& f) { f.p().setAudioRecoveryStatus (recoveryOn(), standInToken); } },
        { "recovery choice of another sign-in", [] (ReopenedClip& f) { f.p().setAudioRecoveryStatus (recoveryOn(), "other-token"); },
          [] (ReopenedClip& f) { f.p().setAudioRecoveryStatus (recoveryOn(), standInToken); } },
        { "recovery off", [] (ReopenedClip& f) { f.p().setAudioRecoveryStatus (json (R"({"enabled":false})"), standInToken); },
          [] (ReopenedClip& f) { f.p().setAudioRecoveryStatus (recoveryOn(), standInToken); } },
    };
    for (const auto& row : rows)
    {
        ReopenedClip f;
        f.allowWithoutStarting();
        // Confirms the starting point. If a recovery were already running here, the row's block
        // would come too late to prove anything.
        ASSERT_EQ (f.p().getRecoveryThread(), nullptr) << row.name;
        row.block (f);
        f.tick();
        EXPECT_EQ (f.p().getRecoveryThread(), nullptr) << row.name;
        // Being held back is not giving up: the pending flag has to survive the tick, or opening
        // the gate later would start nothing.
        EXPECT_TRUE (f.p().isRecoveryPending()) << row.name << ": the next tick tries again";
        EXPECT_NE (f.p().getProcessingNotice(), recoveringNotice) << row.name;
        if (row.unblock == nullptr)
            continue;
        row.unblock (f);
        f.tick();
        EXPECT_NE (f.p().getRecoveryThread(), nullptr) << row.name;
        EXPECT_TRUE (f.answerTaken()) << row.name;
        EXPECT_TRUE (f.p().hasProcessedAudioLoaded()) << row.name;
    }
}

TEST (ProcessedFileRecovery, AnUnreachableServiceAsksToConnectAndTheNextTickAfterItAnswersStarts)
{
    ReopenedClip f;
    f.allowWithoutStarting();
    f.p().setServiceReachable (false);
    f.tick();
    EXPECT_EQ (f.p().getRecoveryThread(), nullptr);
    EXPECT_EQ (f.p().getProcessingNotice(), connectNotice);

    // The service check finds the stand-in; the timer's next tick starts the recovery.
    f.p().checkInternetConnectionAndSetupBrowser ({}, {}, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.p().isServiceReachable(); }));
    // Becoming reachable does not start the recovery by itself. It only opens the gate, and the
    // timer firing below does the rest.
    EXPECT_EQ (f.p().getRecoveryThread(), nullptr);
    f.fireFollowUpTimer();
    ASSERT_NE (f.p().getRecoveryThread(), nullptr);
    ASSERT_TRUE (f.answerTaken());
    EXPECT_TRUE (f.p().hasProcessedAudioLoaded());
}

TEST (ProcessedFileRecovery, AnOfflineAnswerArmsTheRecoveryAgain)
{
    ReopenedClip f;
    // Only the next job request is dropped, so the first attempt fails as if offline and the
    // second, further down, reaches the service normally.
    f.service.failNext (JobRequestKind::job, JobFault::droppedBeforeReply());
    f.allowWithoutStarting();
    f.tick();
    ASSERT_TRUE (f.answerTaken());

    EXPECT_FALSE (f.p().hasProcessedAudioLoaded());
    EXPECT_EQ (f.p().getProcessingNotice(), connectNotice);
    EXPECT_EQ (f.p().getServiceReachability().state, 2);
    // A lost connection keeps the recovery pending and the timer running. The 404 in the next test
    // is final and clears the pending flag instead.
    EXPECT_TRUE (f.p().isRecoveryPending());
    EXPECT_TRUE (f.p().isFollowUpTimerRunning());
    EXPECT_TRUE (f.recoveredFiles().isEmpty());

    // Back online, a tick fetches it.
    f.p().setServiceReachable (true);
    f.tick();
    ASSERT_TRUE (f.answerTaken());
    EXPECT_TRUE (f.p().hasProcessedAudioLoaded());
}

TEST (ProcessedFileRecovery, AFailedRecoveryShowsItsMessageAndKeepsNoFile)
{
    ReopenedClip f;
    // The service does answer here, so unlike a dropped connection there is nothing to wait for.
    // The message is shown and the recovery ends.
    f.service.failNext (JobRequestKind::job, JobFault::withStatus (404, R"({"code":"not_found"})"));
    f.allowWithoutStarting();
    f.tick();
    ASSERT_TRUE (f.answerTaken());
    EXPECT_EQ (f.p().getProcessingNotice(),
               "The processed file is no longer available for recovery. Your saved settings are unchanged.");
    EXPECT_FALSE (f.p().isRecoveryPending());
    EXPECT_FALSE (f.p().hasProcessedAudioLoaded());
    // The confirmation tells the service that the result arrived, so a recovery that installed
    // nothing must not send it.
    EXPECT_EQ (f.requestsEndingWith ("/result-received"), 0u);
}

TEST (ProcessedFileRecovery, AnAnswerForAClipThatMovedOnIsDroppedSilently)
{
    struct Row
    {
        const char* name;
        std::function<void (ReopenedClip&)> change;
        // Length in samples that the clip must still have afterwards. The new take is 0.25 s, and
        // 0.25 * 44100 = 11025. The other rows leave the fixture's take of 22050 samples, half a
        // second, as it was.
        int expectedTakeLength;
    };
    const Row rows[] = {
        { "a new take", [] (ReopenedClip& f)
          {
              f.p().enableRecording (true, false);
              f.p().enableRecording (false, false);
              EXPECT_TRUE (f.p().setCapturedAudio (toneTake (0.25)));
          }, 11025 },
        { "a new activation", [] (ReopenedClip& f) { f.p().activateProcessedFileRecovery (json ("{}")); }, 22050 },
        { "another account signs in", [] (ReopenedClip& f) { f.signIn (standInToken, "bob"); }, 22050 },
    };
    for (const auto& row : rows)
    {
        ReopenedClip f;
        f.allowWithoutStarting();
        f.tick();
        // The order matters: the answer has been posted, then the clip changes, and only then are
        // messages pumped. The answer therefore meets a clip it no longer belongs to. Changing the
        // clip earlier would test a cancelled request instead.
        ASSERT_TRUE (f.answerPosted()) << row.name;
        row.change (f);
        // Read after the change, because the change may set a notice of its own. The later
        // comparison then covers only what the stale answer does, which must be nothing.
        const auto notice = f.p().getProcessingNotice();
        pumpMessagesFor (100);

        EXPECT_FALSE (f.p().hasProcessedAudioLoaded()) << row.name;
        EXPECT_EQ (f.p().getRecordedLength(), row.expectedTakeLength) << row.name;
        EXPECT_FALSE (f.p().getProcessedRecordingFilePath().contains ("Recovered-")) << row.name;
        EXPECT_EQ (f.p().getProcessingNotice(), notice) << row.name;
        EXPECT_TRUE (f.recoveredFiles().isEmpty()) << row.name << ": the unused file goes with the answer";
        EXPECT_EQ (f.requestsEndingWith ("/result-received"), 0u) << row.name;
    }
}

TEST (ProcessedFileRecovery, GivesUpOnARecordThatDoesNotFitTheClip)
{
    struct Row
    {
        const char* name;
        std::function<void (ReopenedClip&)> arrange;
    };
    const Row rows[] = {
        { "a record of another clip", [] (ReopenedClip& f)
          {
              auto r = f.record();
              // A var holding an object refers to a shared DynamicObject, so setProperty changes r
              // in place and nothing has to be stored back.
              r.getDynamicObject()->setProperty ("clipId", otherClipId);
              f.reopen (r);
          } },
        { "a record of another file", [] (ReopenedClip& f)
          {
              auto r = f.record();
              r.getDynamicObject()->setProperty ("resultPath", f.home.folder().getChildFile ("other.wav").getFullPathName());
              f.reopen (r);
          } },
        { "the processed file is back", [] (ReopenedClip& f) { EXPECT_TRUE (writeWavFile (f.resultFile, f.take, 44100.0, 32)); } },
    };
    for (const auto& row : rows)
    {
        ReopenedClip f;
        row.arrange (f);
        // Reopening does not compare the record with the clip, so the recovery is still pending at
        // this point even in the mismatched rows. The tick below makes the comparison and gives
        // up.
        ASSERT_TRUE (f.p().isRecoveryPending()) << row.name;
        f.allowWithoutStarting();
        f.tick();
        EXPECT_FALSE (f.p().isRecoveryPending()) << row.name;
        EXPECT_EQ (f.p().getRecoveryThread(), nullptr) << row.name;
        // The two counts are added so that one zero covers both requests. The mismatch has to be
        // found locally, before the service is asked about the job or its result.
        EXPECT_EQ (f.service.attempts (JobRequestKind::job) + f.service.attempts (JobRequestKind::result), 0) << row.name;
    }
}

TEST (ProcessedFileRecovery, ActivationTakesTheClipsRecordOrFindsItsJob)
{
    ReopenedClip f;
    // Without a record in the saved state nothing is pending, so whatever is found later must come
    // from the activation.
    f.reopen ({});
    ASSERT_FALSE (f.p().isRecoveryPending());
    f.allowWithoutStarting();

    // A stored clip that names only its job: the job's record is made from the clip state.
    f.p().activateProcessedFileRecovery (json (R"({"jobId":")" + f.jobId + "\"}"));
    // The activation passed nothing but a job id. The account, paths, settings revision and
    // channel count must therefore have been filled in from elsewhere, and a recovery could not be
    // matched to this clip without them.
    const auto record = f.p().getProcessedFileRecovery();
    EXPECT_EQ (readAsText (record["jobId"]), f.jobId);
    EXPECT_EQ (readAsText (record["clipId"]), clipId);
    EXPECT_EQ (readAsText (record["account"]), "ada");
    EXPECT_EQ (readAsText (record["sourcePath"]), f.takeFile.getFullPathName());
    EXPECT_EQ (readAsText (record["resultPath"]), f.resultFile.getFullPathName());
    EXPECT_EQ (readAsText (record["settingsRevision"]), "set-1");
    EXPECT_EQ ((int) record["renderOutputChannels"], 2);
    // No tick is needed here: every gate was already open, so the activation starts the recovery
    // itself.
    ASSERT_NE (f.p().getRecoveryThread(), nullptr);
    EXPECT_TRUE (f.p().isFollowUpTimerRunning());
    ASSERT_TRUE (f.answerTaken());
    EXPECT_TRUE (f.p().hasProcessedAudioLoaded());

    // A clip whose result is loaded wants no recovery.
    f.p().activateProcessedFileRecovery (json ("{\"resultRecovery\":" + juce::JSON::toString (f.record()) + "}"));
    // The activation passed a complete record, yet the loaded result wins. Otherwise opening a
    // healthy clip would download its file again.
    EXPECT_FALSE (f.p().isRecoveryPending());
}

//==============================================================================
namespace
{
// A clip whose processed file is on disk and loaded.
struct ProcessedClip : ReopenedClip
{
    // The base is built first, so its processor was opened while the result file was still absent.
    // Tests must call reopen() to get a processor that loads the file written here.
    ProcessedClip()
    {
        EXPECT_TRUE (writeWavFile (resultFile, take, 44100.0, 32));
        // Puts the take a full hour before the result just written, so the order of the two files
        // is clear even where file times are coarse.
        takeFile.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    }
};
} // namespace

TEST (ProcessedFileRecoveryAttach, AFileOfAnotherJobsRecordIsNotAttached)
{
    ProcessedClip f;
    f.reopen (f.record());
    ASSERT_TRUE (f.p().hasProcessedAudioLoaded());
    const juce::String otherJob ("7b1e2d3c-4a5b-4c6d-8e7f-901234567890");
    // The whole state is captured, local history included, so a refused attach that changed any
    // part of it would show up in the comparison.
    const auto before = f.p().getClipState().toJsonWithLocalHistory();

    f.p().attachResultToClip (otherJob);
    EXPECT_TRUE (jsonEquals (f.p().getClipState().toJsonWithLocalHistory(), before));
    EXPECT_EQ (readAsText (f.p().getProcessedFileRecovery()["jobId"]), f.jobId);

    // The counterpart to the refusal above: the same call with the record's own job id goes
    // through, so it was the id that made the difference.
    f.p().attachResultToClip (f.jobId);
    EXPECT_TRUE (isJsonObject (f.p().getClipState().findLocalResult (f.jobId)));
    EXPECT_EQ (readAsText (f.p().getClipState().toJson()["resultJobId"]), f.jobId);
}

TEST (ProcessedFileRecoveryAttach, SyncTiesTheClipToTheFirstMatchingJob)
{
    const juce::String firstRecorded ("7b1e2d3c-4a5b-4c6d-8e7f-901234567890");
    auto prepare = [&] (ProcessedClip& f)
    {
        // Reopened without a record, so the sync has only the clip's own job list to go by.
        f.reopen ({});
        f.signIn (standInToken, "ada");
        auto& state = f.p().getClipState();
        // Both jobs come from the same helper and differ in the id passed to it, so both suit the
        // clip and the sync has to choose by position.
        state.recordJob (f.jobDocument (firstRecorded));
        state.recordJob (f.jobDocument (f.jobId));
        state.setResultSettings (json (R"({"voice":"Alto","transpose":0,"timing":0})"));
        ASSERT_TRUE (f.p().hasProcessedAudioLoaded());
    };

    {
        ProcessedClip f;
        prepare (f);
        // The first id is read from the list instead of being assumed, so the test holds whether
        // recordJob adds at the front or the back. If f.jobId is first, the last check below looks
        // at firstRecorded, and the other way round.
        const auto first = readAsText (f.p().getClipState().toJson()["jobs"][0]["id"]);
        f.p().syncActiveClipResult();
        EXPECT_EQ (readAsText (f.p().getProcessedFileRecovery()["jobId"]), first);
        EXPECT_EQ (readAsText (f.p().getClipState().toJson()["resultJobId"]), first);
        EXPECT_TRUE (isJsonObject (f.p().getClipState().findLocalResult (first)));
        EXPECT_FALSE (isJsonObject (f.p().getClipState().findLocalResult (first == f.jobId ? firstRecorded : f.jobId)));
    }

    struct Row
    {
        const char* name;
        std::function<void (ProcessedClip&)> arrange;
    };
    const Row rows[] = {
        { "a take is armed", [] (ProcessedClip& f) { EXPECT_TRUE (f.p().armCapture()); } },
        { "the take's file is not there", [] (ProcessedClip& f) { EXPECT_TRUE (f.takeFile.deleteFile()); } },
    };
    for (const auto& row : rows)
    {
        ProcessedClip f;
        prepare (f);
        row.arrange (f);
        // Captured after arrange, since arming a take or deleting its file could change the state
        // too. Only the sync is being measured.
        const auto before = f.p().getClipState().toJsonWithLocalHistory();
        f.p().syncActiveClipResult();
        EXPECT_TRUE (jsonEquals (f.p().getClipState().toJsonWithLocalHistory(), before)) << row.name;
        EXPECT_FALSE (isJsonObject (f.p().getProcessedFileRecovery())) << row.name;
    }
}

//==============================================================================
namespace
{
const juce::String jobA ("0c8f7a1e-1111-4222-8333-944455556666");
// Must differ from jobA. drained() waits for this id's own request, which would otherwise be
// mistaken for a report under test.
const juce::String marker ("1d2e3f40-5a6b-4c7d-8e9f-a0b1c2d3e4f5");

// A signed-in processor against the stand-in, with reports counted by their path.
struct Reports
{
    TempHome home;
    StandInJobService service;
    // Member order matters here. The addresses are taken from the service, so it must exist first,
    // and the processor is declared last so that it is destroyed before everything it talks to.
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    std::unique_ptr<AudioPluginAudioProcessor> processor;

    explicit Reports (Wrapper::WrapperType wrapper = Wrapper::wrapperType_Undefined)
    {
        service.setAccessToken (standInToken);
        processor = makeProcessor (wrapper);
        // Only the reports may reach the stand-in; a slow run would otherwise see the policy asked.
        if (auto* timer = processor->getVocalPreviewPolicyTimer())
            timer->stopTimer();
        signIn (standInToken, "ada");
        processor->setServiceReachable (true);
    }

    // Resetting an empty unique_ptr does nothing, so a test may destroy the processor itself
    // beforehand, as the last one does.
    ~Reports() { processor.reset(); }

    AudioPluginAudioProcessor& p() { return *processor; }

    // Sets the access token and the session together, because some reports need the two to agree.
    // A test that wants them to differ calls only one of the setters.
    void signIn (const juce::String& token, const juce::String& user)
    {
        processor->setAccessToken (token);
        processor->setAccountSession (token, user);
    }

    void sendAll (const juce::String& id)
    {
        p().reportOutputHandoff (id, "save");
        p().reportCloudTransfer (id, "download", false);
        p().confirmResultDelivery (id);
    }

    std::vector<RecordedRequest> sent (const std::string& suffix) { return sentEndingWith (service, suffix); }

    // Reports go one after another: once a later one has arrived, every earlier one has.
    bool drained()
    {
        // A test may have signed out or marked the service unreachable, and the marker would then
        // be held back and the wait time out. Both are restored first. Call this once per fixture:
        // the wait is for exactly one marker request, so on a second call it could succeed before
        // the new marker arrives.
        signIn (standInToken, "ada");
        processor->setServiceReachable (true);
        p().confirmResultDelivery (marker);
        const auto markerPath = "/v1/jobs/" + marker.toStdString() + "/result-received";
        return pumpMessagesUntil ([&] { return service.http().countRequests ("POST", markerPath) == 1; }, 15000);
    }

    // Matches the full path for one job, so unlike sent() it leaves the marker's request out of
    // the count.
    size_t sentFor (const juce::String& id, const std::string& suffix)
    {
        return service.http().countRequests ("POST", "/v1/jobs/" + id.toStdString() + suffix);
    }
};
} // namespace

TEST (ProcessedFileRecoveryReports, EachReportIsOnePostOfItsOwnShape)
{
    for (const auto wrapper : { Wrapper::wrapperType_Undefined, Wrapper::wrapperType_Standalone })
    {
        const juce::String platform = wrapper == Wrapper::wrapperType_Standalone ? "standalone" : "plugin";
        Reports f (wrapper);
        f.p().confirmResultDelivery (jobA);
        f.p().reportOutputHandoff (jobA, "drag");
        f.p().reportCloudTransfer (jobA, "drag_started", false);
        f.p().reportCloudTransfer (jobA, "download", true);
        f.p().reportCloudTransfer (jobA, "download_failed", false);
        ASSERT_TRUE (f.drained());

        const auto received = f.sent ("/result-received");
        // Two requests: the report for jobA and the marker from drained(). Reports go in order, so
        // index 0 is the one under test.
        ASSERT_EQ (received.size(), 2u);
        EXPECT_EQ (received[0].body, "");
        EXPECT_EQ (received[0].header ("authorization"), std::string ("Bearer ") + standInToken);

        const auto handoff = f.sent ("/handoff");
        ASSERT_EQ (handoff.size(), 1u);
        EXPECT_EQ (handoff[0].header ("content-type"), "application/json");
        const auto handoffBody = json (handoff[0].body);
        EXPECT_EQ (handoffBody.getDynamicObject()->getProperties().getName (0).toString(), "event_id");
        // Parsing the id and printing it again gives the same text only if it was already in the
        // standard dashed form, so this checks the format without knowing the value.
        EXPECT_TRUE (juce::Uuid (handoffBody["event_id"].toString()).toDashedString() == handoffBody["event_id"].toString());
        EXPECT_EQ (handoffBody["platform"].toString(), platform);
        EXPECT_EQ (handoffBody["method"].toString(), "drag");

        const auto transfers = f.sent ("/transfer");
        ASSERT_EQ (transfers.size(), 3u);
        // A null mode means that the property must be absent, not empty. The last argument of
        // reportCloudTransfer picks the mode, so "download" with true gives "automatic" and
        // "download_failed" with false gives "manual", while "drag_started" carries none.
        const struct { const char* action; const char* mode; } expected[] = {
            { "drag_started", nullptr }, { "download", "automatic" }, { "download_failed", "manual" }
        };
        for (size_t i = 0; i < 3; ++i)
        {
            const auto body = json (transfers[i].body);
            const auto eventId = body["event_id"].toString();
            EXPECT_EQ (eventId.length(), 36) << i;
            // In the 8-4-4-4-12 layout the third group starts at index 8 + 1 + 4 + 1 = 14, and its
            // first digit is the UUID version.
            EXPECT_EQ (eventId.substring (14, 15), "4") << "a version 4 UUID";
            EXPECT_EQ (juce::Uuid (eventId).toDashedString(), eventId);
            EXPECT_EQ (body["installation_id"].toString(), installationId (platform::userDataFolder()));
            EXPECT_EQ (body["destination_app"].toString(), platform);
            EXPECT_EQ (body["action"].toString(), expected[i].action);
            EXPECT_EQ (body.hasProperty ("download_mode"), expected[i].mode != nullptr) << expected[i].action;
            if (expected[i].mode != nullptr)
                EXPECT_EQ (body["download_mode"].toString(), expected[i].mode);
        }
        EXPECT_NE (transfers[0].body.find ("\"event_id\""), std::string::npos);
        // Compares positions in the raw text, because the order in which the fields were sent is
        // what is being checked here.
        EXPECT_LT (transfers[0].body.find ("\"event_id\""), transfers[0].body.find ("\"installation_id\""));
    }
}

TEST (ProcessedFileRecoveryReports, PreconditionsDecideWhatIsSent)
{
    struct Row
    {
        const char* name;
        std::function<void (Reports&)> arrange;
        juce::String id;
        // Whether each kind of report is expected to reach the service, leaving the marker aside.
        bool handoff, transfer, received;
    };
    // The three reports do not share one set of conditions. With a half-done sign-in only the
    // handoff goes, and with the service marked unreachable only the receipt does. Ids differ as
    // well: "dashes elsewhere" has 36 characters but is grouped 9-3-4-4-12, which the handoff
    // accepts and the others refuse, while the nil id is refused by the handoff alone.
    const Row rows[] = {
        { "signed out", [] (Reports& f) { f.signIn ({}, {}); }, jobA, false, false, false },
        { "a sign-in half done", [] (Reports& f) { f.p().setAccessToken ("newer-token"); }, jobA, true, false, false },
        { "service unreachable", [] (Reports& f) { f.p().setServiceReachable (false); }, jobA, false, false, true },
        { "dashes elsewhere", nullptr, "0c8f7a1e1-111-4222-8333-944455556666", true, false, false },
        { "a path separator", nullptr, "0c8f7a1e-1111-4222-8333-9444/5556666", false, false, false },
        { "a query", nullptr, "0c8f7a1e-1111-4222-8333-9444?5556666", false, false, false },
        { "a parent step", nullptr, "0c8f7a1e-1111-4222-8333-94445555..66", false, false, false },
        { "the nil id", nullptr, "00000000-0000-0000-0000-000000000000", false, true, true },
        { "everything allowed", nullptr, jobA, true, true, true },
    };
    for (const auto& row : rows)
    {
        Reports f;
        if (row.arrange != nullptr)
            row.arrange (f);
        f.sendAll (row.id);
        // A second transfer with an action that is not accepted. It must add nothing, so the
        // transfer count stays at one even in the rows that allow transfers.
        f.p().reportCloudTransfer (row.id, "uploaded", false);
        ASSERT_TRUE (f.drained()) << row.name;
        EXPECT_EQ (f.sent ("/handoff").size(), row.handoff ? 1u : 0u) << row.name;
        EXPECT_EQ (f.sent ("/transfer").size(), row.transfer ? 1u : 0u) << row.name << ": unknown actions never go";
        // The marker ends in the same suffix, so an allowed receipt makes two and a refused one
        // still leaves one.
        EXPECT_EQ (f.sent ("/result-received").size(), row.received ? 2u : 1u) << row.name;
        // Nothing else went anywhere: no path built from a hostile id was asked for.
        EXPECT_EQ (f.service.http().requests().size(), (size_t) (row.handoff + row.transfer + row.received + 1)) << row.name;
    }
}

TEST (ProcessedFileRecoveryReports, AFullPoolDropsTheRest)
{
    // The first report runs, blocked on the service; the queue behind it fills up.
    const struct { JobRequestKind kind; std::function<void (AudioPluginAudioProcessor&)> report; const char* suffix; int limit; } rows[] = {
        { JobRequestKind::resultReceived, [] (AudioPluginAudioProcessor& p) { p.confirmResultDelivery (jobA); }, "/result-received", 8 },
        { JobRequestKind::transfer, [] (AudioPluginAudioProcessor& p) { p.reportCloudTransfer (jobA, "download", false); }, "/transfer", 16 },
    };
    for (const auto& row : rows)
    {
        Reports f;
        f.service.holdReplies (row.kind, true);
        // The loop runs one past the limit on purpose: for a limit of 8, i goes from 0 to 8, which
        // makes nine reports of which eight may arrive. Replies stay held until all are handed
        // over, since a finished report would free a place for the extra one.
        for (int i = 0; i <= row.limit; ++i)
            row.report (f.p());
        f.service.holdReplies (row.kind, false);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return f.sentFor (jobA, row.suffix) == (size_t) row.limit; }, 15000)) << row.suffix;
        // The count passes through the limit even if one more is on its way, so the wait above
        // can't rule out a surplus. This pause gives it time to arrive before the final check.
        pumpMessagesFor (200);
        EXPECT_EQ (f.sentFor (jobA, row.suffix), (size_t) row.limit) << row.suffix;
    }
}

TEST (ProcessedFileRecoveryReports, AFailingServiceChangesNothingAndHearsNoRetry)
{
    Reports f;
    f.service.failNext (JobRequestKind::resultReceived, JobFault::withStatus (500));
    const auto notice = f.p().getProcessingNotice();
    const auto reachability = f.p().getServiceReachability();
    f.p().confirmResultDelivery (jobA);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.sentFor (jobA, "/result-received") == 1; }));
    // Leaves time for a retry to show itself. Without the pause the count would still be one
    // simply because it was read too soon.
    pumpMessagesFor (200);
    EXPECT_EQ (f.sentFor (jobA, "/result-received"), 1u);
    EXPECT_EQ (f.p().getProcessingNotice(), notice);
    EXPECT_EQ (f.p().getServiceReachability().state, reachability.state);
    EXPECT_EQ (f.p().getServiceReachability().generation, reachability.generation);

    // A service that never answers: the processor still goes away promptly.
    f.service.failNext (JobRequestKind::resultReceived, JobFault::stalled());
    f.p().confirmResultDelivery (jobA);
    // The request must have reached the service before the processor is destroyed. Otherwise the
    // report might still be queued, and the test would not cover closing during a stalled call.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.sentFor (jobA, "/result-received") == 2; }));
    const auto start = std::chrono::steady_clock::now();
    f.processor.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // A hang guard, not a speed goal: the stalled report must not hold the host's close.
    EXPECT_LT (took, std::chrono::seconds (5));
    // Released only after the time was taken, so the processor can't have been freed by the
    // service finally answering. The pause and count below then show that nothing more was sent.
    f.service.releaseStalls();
    pumpMessagesFor (100);
    EXPECT_EQ (f.sentFor (jobA, "/result-received"), 2u);
}
} // namespace qorm::test
