// Process on a take: settings completion, the carrier's upload render (inline, or on
// the preparation thread of a secondary instance), the service check, the final checks
// and the job thread, with the watchdog and every abort's notice.
#include "tests/processor/CloudStartFixture.h"

#include "cloud/UploadThread.h"
#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "processor/CloudPreparationThread.h"

#include <atomic>
#include <thread>

namespace qorm
{
namespace
{
using namespace test;

// Whole notices, compared character by character, so a changed wording in the processor has to be
// changed here too.
constexpr const char* prepareFailed = "Could not prepare this clip. Try capturing it again.";
constexpr const char* startFailed = "Unable to start processing. Please try again.";
constexpr const char* noConnection = "Could not connect to QORM. Check your connection and try again.";
constexpr const char* unavailable = "QORM is unavailable. Check your connection and try again.";
constexpr const char* signInAgain = "Sign in again before processing this clip.";

// One of the two ways the upload render is carried. Tests that loop over both expect the same
// outcome from each, whether the render ran inside the call or on a thread of its own.
struct Carrier
{
    const char* name;
    bool secondary;
};
const Carrier carriers[] = { { "inline render", false }, { "preparation thread", true } };

// Goes through the same binary block a host would store. An unreadable block gives an invalid
// tree, whose properties are empty, so the caller's comparison fails instead of the test crashing.
juce::ValueTree savedState (AudioPluginAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = readBinaryXml (block);
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// Object vars compare by identity, not by content, so two copies of the settings are compared as
// text.
juce::String jsonText (const juce::var& value) { return juce::JSON::toString (value, true); }

// The state an abandoned start must leave: idle, no job, the notice shown.
void expectAbandoned (CloudStartFixture& f, const juce::String& notice, const char* what)
{
    // While this flag is set a new Process is ignored, so a start that left it on would block the
    // processor for good.
    EXPECT_FALSE (f.flags().running.load()) << what;
    EXPECT_EQ (f.flags().stage.load(), 0) << what;
    EXPECT_EQ (f.flags().startTimeSeconds.load(), 0.0) << what;
    // This holds only if the processor has not run a job before, because a finished job thread
    // stays with it. Call the helper before the first job of a test.
    EXPECT_EQ (f.p().getJobThread(), nullptr) << what;
    EXPECT_EQ (f.p().getProcessingNotice(), notice) << what;
    // A missing watchdog and a stopped one are both fine. One still running would fire into a
    // later start and abandon it.
    EXPECT_FALSE (f.p().getPreparationWatchdog() != nullptr && f.p().getPreparationWatchdog()->isTimerRunning()) << what;
    EXPECT_EQ (f.service.jobCount(), 0u) << what;
}
} // namespace

// Requests are repeated in both phases of a start: right after the first call, and once the
// service check is waiting. The held probe keeps the second phase open for as long as the test
// needs it.
TEST (CloudStart, ASecondRequestWhileTheFirstPreparesIsIgnored)
{
    for (const auto& carrier : carriers)
    {
        CloudStartFixture f (carrier.secondary);
        HeldProbe probe;
        probe.install (f.p());

        f.p().startCloudProcessing (processSettings (",\"username\":\"ada\""), "take.wav");
        // An accepted start gets a new generation, so an unchanged number shows that the second
        // request was turned away at the door.
        const auto generation = f.flags().jobGeneration.load();
        // Null for the inline render and a thread for the secondary instance; in either case the
        // second request must leave it as it is.
        auto* preparation = f.p().getPreparationThread();
        f.p().startCloudProcessing (processSettings (",\"username\":\"bea\""), "other.wav");
        EXPECT_EQ (f.flags().jobGeneration.load(), generation) << carrier.name;
        EXPECT_EQ (f.p().getPreparationThread(), preparation) << carrier.name;

        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! probe.waiting.empty(); })) << carrier.name;
        f.p().startCloudProcessing (processSettings(), "other.wav");
        // Gives a wrongly accepted request time to ask for a check of its own, which would show as
        // a second entry in waiting.
        pumpMessagesFor (50);
        EXPECT_EQ (probe.waiting.size(), 1u) << carrier.name;
        ASSERT_NE (f.p().getPreparationWatchdog(), nullptr);
        // The watchdog starts at 60000 ms for the render and is set again when the check begins,
        // so a slow render does not eat into the time for the check.
        EXPECT_EQ (f.p().getPreparationWatchdog()->getTimerInterval(), 15000) << "the check's own limit: " << carrier.name;

        probe.answer (0, true);
        ASSERT_TRUE (f.waitForJobEnd()) << carrier.name;
        EXPECT_FALSE (f.p().getPreparationWatchdog()->isTimerRunning()) << carrier.name;
        ASSERT_EQ (f.service.jobCount(), 1u) << carrier.name;
        // A search for "take" limited to position 0 is a prefix test, so the name may carry more
        // after it. The file name and "ada" together show that nothing of the later requests was
        // mixed in.
        EXPECT_EQ (f.service.jobs()[0].uploadFileName.rfind ("take", 0), 0u) << "the first request's file: " << carrier.name;
        EXPECT_TRUE (juce::String (f.service.jobs()[0].metadata).contains ("\"ada\"")) << carrier.name;
    }
}

// Settings that parse as an object gain the clip's range and tuning before they are saved.
// Anything else is passed on unchanged and fails later, in the worker, with a notice.
TEST (CloudStart, OnlySettingsThatAreAnObjectAreCompletedWithTuningAndRange)
{
    const struct
    {
        const char* name;
        juce::String settings;
        bool completed;
    } cases[] = {
        { "an object", processSettings (",\"username\":\"ada\""), true },
        { "not JSON", "voice=Alto&access_token=stand-in-token", false },
        { "a JSON array", "[\"Alto\"]", false },
    };

    for (const auto& c : cases)
    {
        CloudStartFixture f (true, 2.0);
        f.p().setStandaloneClip (true);
        // A tuned take of the capture's length makes the clip ready.
        f.p().setClipTuning (0.5f, 7, "maj");
        // The copy has exactly the capture's length, which is what makes the tuning count as
        // ready. One sample less would stop the start, as the next test shows.
        juce::AudioBuffer<float> tuned;
        tuned.makeCopyOf (f.p().getRecordBuffer());
        f.p().setSourceTunedTake (std::make_shared<const juce::AudioBuffer<float>> (std::move (tuned)));
        // Answers within the call, so no request goes to the service for the check.
        f.p().setReachabilityProbe ([] (std::function<void (bool)> done) { done (true); });

        f.p().startCloudProcessing (c.settings, "take.wav");
        // Read straight after the call, while the render may still be running: the settings are
        // completed and saved before the render is awaited.
        const auto saved = f.p().getSavedCloudJob().settings;
        EXPECT_EQ (saved.hasProperty ("sourceRange"), c.completed) << c.name;
        // For settings that are not an object the lookup falls back to 0, which is distinct from
        // the clip's key 7.
        EXPECT_EQ ((int) saved.getProperty ("sourceTuningKey", 0), c.completed ? 7 : 0) << c.name;
        ASSERT_TRUE (f.waitForJobEnd()) << c.name;

        if (c.completed)
        {
            ASSERT_EQ (f.service.jobCount(), 1u);
            // What the worker was given comes back as the result's settings.
            const auto result = f.p().getClipState().currentResultSettings();
            // The range is in seconds: a take of 2.0 seconds that is used whole starts at 0.0 and
            // lasts 2.0.
            EXPECT_DOUBLE_EQ ((double) result["sourceRange"]["start"], 0.0);
            EXPECT_DOUBLE_EQ ((double) result["sourceRange"]["duration"], 2.0);
            EXPECT_DOUBLE_EQ ((double) result["sourceTuning"], 0.5);
            EXPECT_EQ (result["sourceTuningScale"].toString(), "maj");
            const auto state = savedState (f.p());
            EXPECT_EQ (state["cloudJobAccount"].toString(), "ada");
            // The saved job carries the id of the clip it was made from, which ties it to that
            // clip after a restore.
            EXPECT_EQ (state["cloudJobClipId"].toString(), f.p().getClipState().clipId());
        }
        else
        {
            // The text reached the worker as it was: it cannot read it as a selection.
            EXPECT_EQ (f.service.jobCount(), 0u) << c.name;
            // The job thread did run here, so the refusal comes from reading the settings and not
            // from the checks before the start.
            EXPECT_EQ (f.p().getProcessingNotice(),
                       "Unable to read the saved voice/harmony selection. Please select the voice again.") << c.name;
        }
    }
}

TEST (CloudStart, AClipWhoseTuningIsNotReadyWaitsAndNothingElseChanges)
{
    // A negative tunedShortBy means that no tuned take is set at all; 1 means a take one sample
    // shorter than the recording.
    const struct { const char* name; int tunedShortBy; } cases[] = { { "no tuned take", -1 }, { "a tuned take one sample short", 1 } };
    for (const auto& c : cases)
    {
        CloudStartFixture f (true);
        f.p().setStandaloneClip (true);
        f.p().setClipTuning (0.5f, 2, "min");
        // The buffer's samples are left unset, as the row is about its length: a recording of n
        // samples gets a tuned take of n - 1.
        if (c.tunedShortBy >= 0)
            f.p().setSourceTunedTake (std::make_shared<const juce::AudioBuffer<float>> (
                1, (int) f.p().getRecordedLength() - c.tunedShortBy));
        // Taken before the request, so the check below shows that a start refused for its tuning
        // does not even get a generation.
        const auto generation = f.flags().jobGeneration.load();

        f.p().startCloudProcessing (processSettings(), {});
        EXPECT_EQ (f.p().getProcessingNotice(), "Wait for tuning to finish before processing.") << c.name;
        EXPECT_FALSE (f.flags().running.load()) << c.name;
        EXPECT_EQ (f.flags().stage.load(), 0) << c.name;
        EXPECT_EQ (f.flags().jobGeneration.load(), generation) << c.name;
        // The refusal comes before the watchdog, the preparation thread and the saving of the
        // settings. The fixture is new in each round, so null here means never made.
        EXPECT_EQ (f.p().getPreparationWatchdog(), nullptr) << c.name;
        EXPECT_EQ (f.p().getPreparationThread(), nullptr) << c.name;
        EXPECT_TRUE (f.p().getSavedCloudJob().settings.isVoid()) << c.name;
    }
}

TEST (CloudStart, ARenderWithoutAudioCannotBePrepared)
{
    for (const auto& carrier : carriers)
    {
        // With a length of zero the fixture sets no captured audio, so the render has nothing to
        // work on.
        CloudStartFixture f (carrier.secondary, 0.0);
        int checks = 0;
        f.p().setReachabilityProbe ([&] (std::function<void (bool)> done) { ++checks; done (true); });
        f.p().startCloudProcessing (processSettings(), {});
        // Waits for the preparation thread where there is one, and delivers what it posted. For
        // the inline render there is no thread, and this only pumps messages.
        f.drainPreparation();
        expectAbandoned (f, prepareFailed, carrier.name);
        // The start ends at the failed render. Asking the service first would be a needless
        // request and could replace the notice with one about the connection.
        EXPECT_EQ (checks, 0) << carrier.name;
    }
}

TEST (CloudStart, TheWatchdogAbandonsAStartThatTakesTooLong)
{
    // The watchdog fires while the render runs (its result comes later and is dropped)
    // or while the service is being checked (its answer comes later and is dropped).
    for (const bool duringCheck : { false, true })
    {
        const auto* what = duringCheck ? "during the check" : "during the render";
        // Long enough, with its resampling, for the render to outlast the watchdog.
        CloudStartFixture f (true, 120.0, 48000.0);
        // Nobody answers this probe until the watchdog has fired, so the check phase cannot end by
        // itself.
        HeldProbe probe;
        probe.install (f.p());

        f.p().startCloudProcessing (processSettings(), {});
        ASSERT_NE (f.p().getPreparationWatchdog(), nullptr);
        // This is the limit for the render. It is read directly after the call, before the check
        // phase can set its own.
        EXPECT_EQ (f.p().getPreparationWatchdog()->getTimerInterval(), 60000) << what;
        if (duringCheck)
        {
            // A waiting probe means the render is over, so the watchdog fired below belongs to the
            // check.
            ASSERT_TRUE (pumpMessagesUntil ([&] { return ! probe.waiting.empty(); }, 20000)) << what;
        }

        // Brought forward: it fires at once.
        f.p().getPreparationWatchdog()->startTimer (1);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! f.flags().running.load(); })) << what;
        if (! duringCheck)
        {
            // Guards the test itself: had the render finished first, the case would no longer
            // cover a late result. The 120 seconds at 48000 Hz make 5,760,000 samples per channel
            // to resample.
            EXPECT_TRUE (f.p().getPreparationThread()->isThreadRunning()) << "the render finishes after the watchdog";
        }
        // The abandoned render ends here and its result is delivered. If it were not dropped, it
        // would go on to ask for a service check.
        f.drainPreparation();
        if (duringCheck)
            probe.answer (0, true);
        // A late answer may act through a posted message, so the messages are pumped before the
        // state is judged.
        pumpMessagesFor (100);

        expectAbandoned (f, noConnection, what);
        // During the render no check may ever have been asked for. During the check it is the one
        // that was already waiting, and its late yes must not have brought the start back.
        EXPECT_EQ (probe.waiting.size(), duringCheck ? 1u : 0u) << what;
    }
}

// Each change falls between the question to the service and its answer. The answer is yes in every
// row, so it is the checks made after it that have to end the start.
TEST (CloudStart, ChangesWhileTheServiceIsCheckedEndTheStart)
{
    // The cancel row expects no notice, since the user asked for the end. In the last row the
    // session token changes but the access token does not, so the two disagree although the user
    // name is the same.
    const struct
    {
        const char* name;
        std::function<void (CloudStartFixture&)> change;
        juce::String notice;
    } cases[] = {
        { "another clip selected", [] (CloudStartFixture& f) { f.p().getClipState().resetForNewClip (true); }, startFailed },
        { "cancel asked of the job", [] (CloudStartFixture& f) { f.p().getJobWorkerHost().cloudJobFlags().cancelPending = true; }, {} },
        { "signed out", [] (CloudStartFixture& f) { f.signIn ({}, {}); }, signInAgain },
        { "signed in as someone else", [] (CloudStartFixture& f) { f.signIn ("other-token", "bea"); }, signInAgain },
        { "a sign-in half done", [] (CloudStartFixture& f) { f.p().setAccountSession ("other-token", "ada"); }, signInAgain },
    };

    for (const auto& c : cases)
    {
        CloudStartFixture f;
        HeldProbe probe;
        probe.install (f.p());
        {
            auto& host = f.p().getJobWorkerHost();
            // The saved job is shared with the worker and guarded by this lock. The block ends
            // before the start, so the lock is not held while the processor takes its own.
            const juce::ScopedLock job (host.jobLock());
            host.savedCloudJob().jobId = "0c8f7a1e-1111-4222-8333-944455556666";
            host.savedCloudJob().requestKey = "0123456789abcdef0123456789abcdef";
            host.savedCloudJob().fingerprint = "ff00";
        }

        f.p().startCloudProcessing (processSettings(), {});
        // The start replaces the saved settings at once, so the comparison at the end is with this
        // text and not with what was there before.
        const auto settings = jsonText (f.p().getSavedCloudJob().settings);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! probe.waiting.empty(); })) << c.name;
        c.change (f);
        probe.answer (0, true);
        pumpMessagesFor (50);

        expectAbandoned (f, c.notice, c.name);
        const auto saved = f.p().getSavedCloudJob();
        // The ids of the earlier job have to survive a start that came to nothing, or that job
        // could no longer be followed.
        EXPECT_EQ (saved.jobId, "0c8f7a1e-1111-4222-8333-944455556666") << "an abort leaves the saved job: " << c.name;
        EXPECT_EQ (saved.requestKey, "0123456789abcdef0123456789abcdef") << c.name;
        EXPECT_EQ (saved.fingerprint, "ff00") << c.name;
        EXPECT_EQ (jsonText (saved.settings), settings) << c.name;
    }
}

TEST (CloudStart, CancelEndsAPreparationButNotAJob)
{
    // Ten seconds of audio on a preparation thread, so that the cancel below comes while the start
    // is still preparing.
    CloudStartFixture f (true, 10.0);
    int checks = 0;
    f.p().setReachabilityProbe ([&] (std::function<void (bool)> done) { ++checks; done (true); });

    f.p().startCloudProcessing (processSettings(), {});
    // The result says whether there was a preparation to end. The flags are cleared by the call,
    // but the render goes on until its thread is done.
    EXPECT_TRUE (f.p().cancelCloudPreparation());
    f.drainPreparation();
    expectAbandoned (f, {}, "cancelled while preparing");
    // The render's result arrived after the cancel and was dropped, so it never reached the check.
    EXPECT_EQ (checks, 0);
    EXPECT_FALSE (f.p().cancelCloudPreparation()) << "nothing left to cancel";

    // The same processor accepts a new start after a cancel, which shows that nothing of the first
    // one is left in the way.
    f.p().startCloudProcessing (processSettings(), {});
    ASSERT_TRUE (f.waitUntilSettled());
    // waitUntilSettled() also returns true when the start was given up, so the thread has to be
    // checked separately.
    ASSERT_NE (f.p().getJobThread(), nullptr);
    EXPECT_FALSE (f.p().cancelCloudPreparation()) << "the job thread exists: the job itself is cancelled";
    ASSERT_TRUE (f.waitForJobEnd());
    EXPECT_EQ (f.service.jobCount(), 1u);
}

TEST (CloudStart, AJobThreadThatCannotStartSaysSo)
{
    CloudStartFixture f;
    f.p().setReachabilityProbe ([] (std::function<void (bool)> done) { done (true); });
    // The render is inline in this fixture, so the start gets past the render and the service
    // check before a thread is refused.
    f.p().setThreadStarter ([] (juce::Thread&) { return false; });
    f.p().startCloudProcessing (processSettings(), {});
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! f.flags().running.load(); }));
    EXPECT_EQ (f.p().getProcessingNotice(), startFailed);
    EXPECT_EQ (f.flags().stage.load(), 0);
    EXPECT_EQ (f.service.jobCount(), 0u);
}

TEST (CloudStart, TheRecoveryStorageNoticeFollowsTheClipSize)
{
    // Before is what the editor shows when the start begins, after is what it must show once the
    // start has settled. The third row keeps an unrelated text: having room clears a storage
    // warning, not whatever else is shown.
    const struct
    {
        const char* name;
        const char* status;
        juce::String before, after;
    } cases[] = {
        { "full", R"({"enabled":true,"available_bytes":0})", {},
          "Recovery storage is full. New renders won't have seven-day recovery." },
        { "room enough clears an old warning", R"({"enabled":true,"available_bytes":100000000000})",
          "Recovery storage is low. This render may not have seven-day recovery.", {} },
        { "another notice stays", R"({"enabled":true,"available_bytes":100000000000})", "Something else.", "Something else." },
    };
    for (const auto& c : cases)
    {
        CloudStartFixture f;
        f.p().setReachabilityProbe ([] (std::function<void (bool)> done) { done (true); });
        // The status is handed over with the token it was obtained for, here the one that is
        // signed in.
        f.p().setAudioRecoveryStatus (parseJsonDocument (c.status), standInToken);
        f.editor.notice = c.before;
        f.p().startCloudProcessing (processSettings(), {});
        ASSERT_TRUE (f.waitUntilSettled()) << c.name;
        // Checked once the start has settled and before the job's end is awaited, so the notice is
        // there while the job is still ahead.
        EXPECT_EQ (f.editor.notice, c.after) << c.name;
        ASSERT_TRUE (f.waitForJobEnd()) << c.name;
    }
}

//==============================================================================
namespace
{
// One way for the service check to fail. Arrange runs on a finished fixture before the start, so
// it overrides the address or the reply the fixture set up.
struct CheckFailure
{
    const char* name;
    std::function<void (CloudStartFixture&)> arrange;
};

// GoogleTest prints a parameter through this operator, which it finds because it is in the
// parameter's own namespace. Without it a failure would show the raw bytes.
std::ostream& operator<< (std::ostream& out, const CheckFailure& c) { return out << c.name; }

const CheckFailure checkFailures[] = {
    { "NothingListening", [] (CloudStartFixture&)
      {
          // A service is started just to obtain an address and then stopped, so connections to
          // that address are refused at once. The address is read while the service still runs.
          StandInService gone;
          const auto address = juce::String (gone.baseUrl());
          gone.stop();
          setServiceAddresses ({ address, address });
      } },
    { "MovedPermanently", [] (CloudStartFixture& f)
      { f.service.http().respond ("GET", "/", Reply::redirect (301, f.service.baseUrl() + "/elsewhere")); } },
    { "ServiceUnavailable", [] (CloudStartFixture& f) { f.service.http().respond ("GET", "/", Reply::json (503, "{}")); } },
    { "Stalled", [] (CloudStartFixture& f)
      { f.service.http().respond ("GET", "/", Reply::failing (Reply::Fault::stallBeforeReply)); } },
};

struct CloudStartServiceCheckFails : ::testing::TestWithParam<CheckFailure> {};
} // namespace

// Each failure has to end the start with the same notice and count as unreachable. A redirect is a
// failure too, even though the server answered.
TEST_P (CloudStartServiceCheckFails, QormIsUnavailable)
{
    CloudStartFixture f;
    GetParam().arrange (f);
    f.p().startCloudProcessing (processSettings(), {});
    // The limit is shorter than the watchdog's 15000 ms, so a stalled reply has to be ended by the
    // check itself. The notice tells the two apart: the watchdog would say that it could not
    // connect.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! f.flags().running.load(); }, 12000));
    expectAbandoned (f, unavailable, GetParam().name);
    // State 2 stands for unreachable and 1 for reachable. The pending count must be back at 0, or
    // a check would seem to be under way for ever.
    EXPECT_EQ (f.p().getServiceReachability().state, 2);
    EXPECT_EQ (f.p().getServiceReachability().pending, 0);
    // Lets the stalled request go before the fixture and its service are taken down.
    f.service.releaseStalls();
}

// The name of each row becomes part of the test's name, which may hold only letters and digits.
// That is why these rows have no spaces, unlike the tables above.
INSTANTIATE_TEST_SUITE_P (, CloudStartServiceCheckFails, ::testing::ValuesIn (checkFailures),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (CloudStartServiceCheck, TheNewerResultKeepsTheStateAndEveryCallbackRuns)
{
    CloudStartFixture f;
    HeldProbe probe;
    probe.install (f.p());
    std::vector<juce::String> heard;
    // Runs one check and notes which of its two callbacks came, with the check's name in front.
    // The name is captured by value because the callback runs after this call has returned.
    auto check = [&] (const char* name)
    {
        f.p().checkInternetConnectionAndSetupBrowser ([&heard, name] { heard.push_back (juce::String (name) + " reachable"); },
                                                      [&heard, name] (const juce::String& m) { heard.push_back (juce::String (name) + " " + m); },
                                                      false);
    };

    check ("first");
    check ("second");
    EXPECT_EQ (f.p().getServiceReachability().pending, 2);
    // The second check is answered first, with no, and sets state 2. The first check's yes then
    // comes too late to change it, and its callback is told the service is unavailable as well.
    // Both callbacks still run, so pending goes from 2 to 0.
    probe.answer (1, false);
    pumpMessagesFor (20);
    probe.answer (0, true);
    pumpMessagesFor (20);
    EXPECT_EQ (f.p().getServiceReachability().state, 2) << "the first answer is stale";
    EXPECT_EQ (f.p().getServiceReachability().pending, 0);
    EXPECT_EQ (heard, (std::vector<juce::String> { juce::String ("second ") + unavailable, juce::String ("first ") + unavailable }));

    // A report of the job transport in between makes a check's answer stale too.
    check ("third");
    f.p().setServiceReachable (true);
    probe.answer (2, false);
    pumpMessagesFor (20);
    EXPECT_TRUE (f.p().isServiceReachable());
    // The state says reachable by now, yet this check's no still goes to its failure callback.
    // Together with the first pair: success is not reported when either the check's own answer or
    // the state says no.
    EXPECT_EQ (heard.back(), juce::String ("third ") + unavailable) << "its own outcome decides its callback";

    // Without a job, the editor's action follows what the check found and the take.
    f.editor.log.clear();
    check ("fourth");
    probe.answer (3, true);
    pumpMessagesFor (20);
    EXPECT_EQ (heard.back(), "fourth reachable");
    EXPECT_TRUE (f.editor.saw ("action on"));
    // With no voice there is nothing to process, so the fifth check finds the service reachable
    // and still switches the action off.
    f.p().setVoice ({});
    check ("fifth");
    probe.answer (4, true);
    pumpMessagesFor (20);
    EXPECT_FALSE (f.editor.actionEnabled) << "no voice selected";
}

TEST (CloudStartServiceCheck, AnAnswerForADeletedProcessorCallsNothing)
{
    auto f = std::make_unique<CloudStartFixture>();
    // Kept outside the processor, so the answer can be given after the processor is gone.
    std::function<void (bool)> pending;
    f->p().setReachabilityProbe ([&] (std::function<void (bool)> done) { pending = std::move (done); });
    bool called = false;
    f->p().checkInternetConnectionAndSetupBrowser ([&] { called = true; }, [&] (const juce::String&) { called = true; }, false);
    // The processor is deleted while the fixture lives on, so the service and the editor double
    // are still there. The fixture's destructor later resets a null pointer, which does nothing.
    f->processor.reset();
    // The answer meets a processor that no longer exists. It has to notice that without touching
    // it, and must run neither the success nor the failure callback.
    pending (true);
    pumpMessagesFor (50);
    EXPECT_FALSE (called);
}

TEST (CloudStartServiceCheck, TheBaseAddressAnsweringMeansReachable)
{
    CloudStartFixture f;
    bool reachable = false;
    f.p().checkInternetConnectionAndSetupBrowser ([&] { reachable = true; }, {}, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return reachable; }));
    // One request to the base address is enough. A retry or a second address would raise the
    // count.
    EXPECT_EQ (f.service.http().countRequests ("GET", "/"), 1u);
    EXPECT_EQ (f.p().getServiceReachability().state, 1);
}

//==============================================================================
TEST (CloudStartEndToEnd, AThirtySecondTakeIsProcessedAndPlays)
{
    CloudStartFixture f (false, 30.0);
    f.service.setJobPlan (JobPlan::succeeding (60));
    // The tone is computed the same way each time, so this is sample for sample the take the
    // fixture recorded.
    const auto take = toneTake (30.0);

    f.p().startCloudProcessing (processSettings(), "take.wav");
    // The host saves its project meanwhile: the state save takes the processor's locks
    // while the worker hands the result over under them.
    int saves = 0;
    // Each round pumps messages for up to 10 ms and then saves once, so saves fall in all phases
    // of the job. The bound of 20000 ends the loop if the job never does.
    while (! f.waitForJobEnd (10) && saves < 20000)
    {
        juce::MemoryBlock block;
        f.p().getStateInformation (block);
        ++saves;
    }
    // The loop also ends at its bound, so the job's end is asserted again here with the full
    // timeout.
    ASSERT_TRUE (f.waitForJobEnd());

    EXPECT_EQ (f.service.jobCount(), 1u);
    // This counts requests and not jobs, so a create that was sent twice but made one job would
    // still fail.
    EXPECT_EQ (f.service.attempts (JobRequestKind::create), 1);
    EXPECT_GE (f.service.attempts (JobRequestKind::wait), 1) << "followed by long polls";
    EXPECT_EQ (f.service.http().countRequests ("GET", "/"), 1u) << "one service check";
    EXPECT_TRUE (f.p().getProcessingNotice().isEmpty()) << f.p().getProcessingNotice();
    EXPECT_EQ (f.flags().stage.load(), 0);
    // Once the result has been taken over there is nothing left to follow, so the id is cleared.
    // After a failure it would stay.
    EXPECT_TRUE (f.p().getSavedCloudJob().jobId.isEmpty());

    ASSERT_TRUE (f.p().hasProcessedAudioLoaded());
    const auto& processed = f.p().getProcessedBuffer();
    ASSERT_EQ (processed.getNumSamples(), take.getNumSamples());
    float worst = 0.0f;
    for (int c = 0; c < processed.getNumChannels(); ++c)
        for (int i = 0; i < processed.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (processed.getSample (c, i) + take.getSample (0, i)));
    EXPECT_LT (worst, 0.002f) << "the stand-in's inverted take came back";
    EXPECT_TRUE (juce::File (f.p().getProcessedRecordingFilePath()).existsAsFile());
    EXPECT_GT (f.p().getPlaybackBlend(), 0.0f) << "the result plays";
}

//==============================================================================
TEST (CloudStartPreparationThread, AnEmptyFunctionEndsTheThreadQuietly)
{
    // Calling an empty std::function throws, and an exception leaving the thread would end the
    // program, so the thread has to check before it calls.
    CloudPreparationThread thread ({});
    ASSERT_TRUE (thread.startThread());
    EXPECT_TRUE (thread.waitForThreadToExit (5000));
}

TEST (CloudStartPreparationThread, DeletingWaitsForTheRender)
{
    // Declared outside the inner block because the thread writes it until its destructor returns,
    // and atomic because two threads use it.
    std::atomic<bool> finished { false };
    {
        CloudPreparationThread thread ([&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            finished = true;
        });
        ASSERT_TRUE (thread.startThread());
        // Gives the thread time to enter its function. The destructor then runs with about 180 ms
        // of work left, so it has to wait for finished to be true afterwards.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    EXPECT_TRUE (finished.load());
}

// Under ThreadSanitizer this shows the preparation threads, their posts and the
// message thread share nothing unguarded.
TEST (CloudStartThreads, StartCancelAndStartAgainWhileRendersRun)
{
    // Eight seconds of audio keep a render busy long enough for several to overlap as the rounds
    // follow each other.
    CloudStartFixture f (true, 8.0);
    f.p().setReachabilityProbe ([] (std::function<void (bool)> done) { done (false); });
    // Rounds 0, 3, 6 and so on pump for 0 or 1 ms before the cancel, and the others cancel at
    // once. So the cancel meets renders at different points, some with a result already posted.
    for (int round = 0; round < 20; ++round)
    {
        f.p().startCloudProcessing (processSettings(), {});
        if (round % 3 == 0)
            pumpMessagesFor (round % 2);
        f.p().cancelCloudPreparation();
    }
    // The last start is not cancelled and has to reach its own end. The notice of a failed check
    // shows that it got as far as the service, and that the dropped renders before it did not end
    // it early.
    f.p().startCloudProcessing (processSettings(), {});
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! f.flags().running.load(); }));
    EXPECT_EQ (f.p().getProcessingNotice(), unavailable);
    // Late results of the earlier rounds are delivered before the last check, so a job thread
    // wrongly started by one of them would be seen.
    f.drainPreparation();
    EXPECT_EQ (f.p().getJobThread(), nullptr);
}
} // namespace qorm
