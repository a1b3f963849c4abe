// What goes wrong on a singer's road through the built getQORM, one row each: the
// network, the service, the disk, the account or the program itself lets the job down
// while it runs; the user does what the program asks of them; and every row ends in
// the same place: one job at the service, its result installed once, the take and the
// saved state as they were.
#include "tests/standalone/UserRoad.h"
#include "tests/standalone/UserRoadScreen.h"

#include "core/BinaryXml.h"
#include "standalone/SessionManager.h"
#include "standalone/StandaloneSessionFile.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/RefusingFolder.h"
#include "tests/support/gui/TopLevelWindows.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace qorm
{
namespace
{
using namespace test;
using Clock = std::chrono::steady_clock;

constexpr double takeSeconds = 2.0;
constexpr const char* resultNotSaved = "The processed audio could not be saved to disk. Free some space, then save and reopen to fetch it again.";
constexpr const char* sessionExpired = "Your session expired. Please sign in again.";
constexpr const char* recoveryPromptTitle = "Restore unsaved changes?";
constexpr int waitingToRetryStage = 8;

bool waitUntil (const std::function<bool()>& holds, int timeoutMs = 30000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! holds())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

bool hasWindowTitled (pid_t pid, const juce::String& title)
{
    for (const auto& window : topLevelWindows (pid))
        if (window.title == title)
            return true;
    return false;
}

// Return on the keyboard, with the keyboard given to the shown window of that title
// first, as a window manager gives it to the window the user looks at.
bool pressReturnIn (pid_t pid, const juce::String& title)
{
    const auto windows = topLevelWindows (pid);
    const auto target = std::find_if (windows.begin(), windows.end(), [&title] (const TopLevelWindow& w) { return w.title == title; });
    auto* display = target != windows.end() ? XOpenDisplay (nullptr) : nullptr;
    if (display == nullptr)
        return false;
    XSetInputFocus (display, (Window) target->id, RevertToParent, CurrentTime);
    XSync (display, False);
    // The program takes the focus change before the key.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    const auto key = XKeysymToKeycode (display, XK_Return);
    const bool sent = XTestFakeKeyEvent (display, key, True, 0) != 0 && XTestFakeKeyEvent (display, key, False, 30) != 0;
    XSync (display, False);
    XCloseDisplay (display);
    return sent;
}

const juce::var& clipOf (const juce::var& state) { return state["clip"]; }
// The opened take keeps its name after the program's own prefix.
bool holdsTake (const juce::var& state)
{
    return (bool) state["sourceAvailable"] && clipOf (state)["name"].toString().endsWith ("_take");
}
juce::String firstCatalogueVoice (const juce::var& state)
{
    const auto* models = state["catalog"]["models"].getArray();
    return models != nullptr && ! models->isEmpty() ? models->getFirst()["name"].toString() : juce::String();
}
bool showsResult (const juce::var& state) { return clipOf (state)["result"].toString() == "processed"; }

// The clip plays the job's result, and its record holds that job once.
bool installedOnce (const juce::var& state, const std::string& jobId)
{
    const auto& workspace = state["workspace"];
    int entries = 0;
    bool available = false;
    if (const auto* jobs = workspace["jobs"].getArray())
        for (const auto& job : *jobs)
            if (job["id"].toString().toStdString() == jobId)
            {
                ++entries;
                available = (bool) job["resultAvailable"];
            }
    return showsResult (state) && workspace["resultJobId"].toString().toStdString() == jobId && entries == 1 && available;
}

// The road as far as a running job, and the stand-in's view of it.
struct FaultRoad
{
    UserRoad road;
    juce::File take;
    std::string jobId;

    FaultRoad()
    {
        // Steps move only when the row says; a long poll without news comes back soon,
        // so a fault is met within a second.
        auto plan = JobPlan::succeeding();
        plan.stepMs = 0;
        road.jobs.setJobPlan (plan);
        road.jobs.setLongPollHoldMs (300);
        take = road.home.folder().getChildFile ("take.wav");
        writeWavFile (take, roadSignal (44100.0, takeSeconds), 44100.0, 24);
    }

    // The log, the requests and what the page last showed of the job.
    juce::String why()
    {
        juce::String text = road.describe();
        for (const auto& state : road.page.events ("qormWorkspaceState"))
            text << "page: processing " << state["processing"].toString() << ", stage " << (int) state["stage"]
                 << ", notice \"" << state["processingNotice"].toString() << "\", signed in "
                 << state["account"]["signedIn"].toString() << ", tuning ready " << state["sourceTuning"]["clipReady"].toString()
                 << ", result " << clipOf (state)["result"].toString() << "\n";
        return text;
    }

    // Started, signed in, the take opened and its voice chosen.
    ::testing::AssertionResult readyToProcess()
    {
        if (! road.start())
            return ::testing::AssertionFailure() << "getQORM did not show its window\n" << why();
        if (! road.signInThroughBrowser())
            return ::testing::AssertionFailure() << "sign-in did not complete\n" << why();
        road.page.importAudio ("take.wav", take);
        const auto opened = road.page.waitForState ([] (const juce::var& s) { return holdsTake (s) && firstCatalogueVoice (s).isNotEmpty(); });
        if (opened.isVoid())
            return ::testing::AssertionFailure() << "the take did not open\n" << why();
        const auto voice = firstCatalogueVoice (opened);
        road.page.command ("configureClip", RoadPage::object ({ { "clipId", clipOf (opened)["id"] }, { "voice", voice }, { "cps", 1 } }));
        // Process waits, as the page's button does, for the take's tuning to be worked out:
        // one state with both, as a state from before the take came in reads as tuned.
        if (road.page.waitForState ([] (const juce::var& s) { return (bool) clipOf (s)["configured"]; }).isVoid())
            return ::testing::AssertionFailure() << "the voice was not taken\n" << why();
        if (road.page.waitForState ([] (const juce::var& s)
                                    { return (bool) clipOf (s)["configured"] && (bool) s["sourceTuning"]["clipReady"]; }).isVoid())
            return ::testing::AssertionFailure() << "the take's tuning was never ready\n" << why();
        return ::testing::AssertionSuccess();
    }

    // Process, until the service holds the job.
    ::testing::AssertionResult process()
    {
        road.page.command ("preview");
        if (! waitUntil ([this] { return road.jobs.jobCount() == 1; }))
            return ::testing::AssertionFailure() << "no job reached the service\n" << why();
        jobId = road.jobs.jobs().front().id;
        return ::testing::AssertionSuccess();
    }

    // The job's end as the page sees it: processing over, the result playing and its job
    // marked as the clip's result (the audio is in a moment before the record is).
    ::testing::AssertionResult resultInstalled()
    {
        const auto id = jobId;
        if (! road.page.waitForState ([id] (const juce::var& s) { return ! (bool) s["processing"] && installedOnce (s, id); }, 60000).isVoid())
            return ::testing::AssertionSuccess();
        const auto states = road.page.events ("qormWorkspaceState");
        return ::testing::AssertionFailure() << "the result was not installed once\n" << why()
                                             << (states.empty() ? juce::String() : juce::JSON::toString (states.back()["workspace"], true));
    }

    void finishJob()
    {
        for (int step = 0; step < 4; ++step)
            road.jobs.advance (jobId);
    }

    bool sawStage (int stage)
    {
        for (const auto& state : road.page.events ("qormWorkspaceState"))
            if ((int) state["stage"] == stage)
                return true;
        return false;
    }

    // The recovery archive names the job, by its id or by the request key it was made with.
    bool recoveryHoldsTheJob()
    {
        const auto key = road.jobs.jobs().front().requestKey;
        juce::MemoryBlock state;
        const juce::TemporaryFile media;
        if (StandaloneSessionFile::read (SessionManager::recoveryFile(), media.getFile(), state).failed())
            return false;
        const auto xml = readBinaryXml (state);
        const auto tree = xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
        return tree["cloudJobId"].toString().toStdString() == jobId || tree["cloudJobKey"].toString().toStdString() == key;
    }

    int follows() { return road.jobs.attempts (JobRequestKind::job) + road.jobs.attempts (JobRequestKind::wait); }

    // Killed, started again and the recovery it offers taken (signed in from the saved
    // account session as before), until the job is followed again.
    ::testing::AssertionResult crashAndRestore()
    {
        road.kill();
        const auto followedBefore = follows();
        const auto loadsBefore = road.page.loads();
        if (! road.start())
            return ::testing::AssertionFailure() << "getQORM did not start again\n" << why();
        if (! waitUntil ([this] { return hasWindowTitled (road.pid(), recoveryPromptTitle); }))
            return ::testing::AssertionFailure() << "no recovery was offered\n" << why();
        // Return keeps the recovery (it is the prompt's default); again should the prompt
        // not have taken the keyboard yet.
        for (int presses = 0; hasWindowTitled (road.pid(), recoveryPromptTitle); ++presses)
        {
            if (presses == 10 || ! pressReturnIn (road.pid(), recoveryPromptTitle))
                return ::testing::AssertionFailure() << "the recovery prompt took no answer\n" << why();
            waitUntil ([this] { return ! hasWindowTitled (road.pid(), recoveryPromptTitle); }, 1000);
        }
        if (! waitUntil ([&] { return follows() > followedBefore; }, 60000))
            return ::testing::AssertionFailure() << "the saved job was not followed again\n" << why();
        // From here on the page's states are the new run's.
        if (! road.page.waitForLoads (loadsBefore + 1))
            return ::testing::AssertionFailure() << "the workspace page did not load again\n" << why();
        return ::testing::AssertionSuccess();
    }

    int resultFetches() { return road.jobs.jobs().front().resultFetches; }
};

struct FaultRow
{
    const char* name;
    std::function<void (FaultRoad&)> beforeProcess;   // may be empty
    // The fault while the job runs and what the user does about it, up to the job's end.
    std::function<void (FaultRoad&)> whileRunning;
    int creates;   // create requests the service sees: a repeat carries the same request key
};

void PrintTo (const FaultRow& row, std::ostream* out) { *out << row.name; }

class UserRoadFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P (UserRoadFaults, TheJobIsMadeOnceAndNothingIsLost)
{
    const auto& row = GetParam();
    FaultRoad f;
    ASSERT_TRUE (f.readyToProcess());
    if (row.beforeProcess)
        row.beforeProcess (f);
    ASSERT_TRUE (f.process());
    row.whileRunning (f);
    if (::testing::Test::HasFatalFailure())
        return;

    ASSERT_TRUE (f.resultInstalled());
    EXPECT_TRUE (holdsTake (f.road.page.latestState())) << "the take is still the clip's source";

    const auto jobs = f.road.jobs.jobs();
    ASSERT_EQ (jobs.size(), 1u) << f.why();
    EXPECT_EQ (f.road.jobs.jobCountForKey (jobs.front().requestKey), 1u);
    EXPECT_EQ (f.road.jobs.attempts (JobRequestKind::create), row.creates);
    EXPECT_EQ (f.resultFetches(), 1) << "the result came down once";
    EXPECT_EQ (f.road.quit(), 0) << f.why();
}

const FaultRow rows[] = {
    { "NetworkDropsWhileTheJobRuns",
      // The service makes the job but its answer never arrives.
      [] (FaultRoad& f) { f.road.jobs.failOn (JobRequestKind::create, 1, JobFault::droppedBeforeReply()); },
      [] (FaultRoad& f)
      {
          f.road.jobs.advance (f.jobId);
          f.road.jobs.setNetworkDown (true);
          EXPECT_TRUE (waitUntil ([&] { return f.road.jobs.requestsCutWhileDown() >= 2 && f.sawStage (waitingToRetryStage); }))
              << "the page shows the job waiting for the network\n" << f.why();
          f.road.jobs.setNetworkDown (false);
          f.finishJob();
      },
      2 },

    { "ServiceBusyDuringTheUpload",
      [] (FaultRoad& f)
      {
          auto busy = JobFault::withStatus (503, R"({"code":"service_unavailable"})");
          busy.retryAfterSeconds = 1;
          f.road.jobs.failOn (JobRequestKind::create, 1, busy);
      },
      [] (FaultRoad& f)
      {
          EXPECT_TRUE (f.sawStage (waitingToRetryStage)) << f.why();
          f.finishJob();
      },
      2 },

    { "KilledWhileTheJobRunsAndStartedAgain",
      {},
      [] (FaultRoad& f)
      {
          f.road.jobs.advance (f.jobId);
          ASSERT_TRUE (waitUntil ([&] { return f.recoveryHoldsTheJob(); })) << f.why();
          ASSERT_TRUE (f.crashAndRestore());
          f.finishJob();
      },
      1 },

    { "SignInExpiresMidJob",
      {},
      [] (FaultRoad& f)
      {
          auto account = f.road.accounts.account();
          account.accessToken = "tok-renewed-after-expiry";
          f.road.accounts.setAccount (account);
          f.road.jobs.setAccessToken (account.accessToken);
          f.road.auth.setScript ([&]
          {
              StandInBrowserAuth::Script script;
              script.username = account.userName;
              script.accessToken = account.accessToken;
              script.uid = account.uid;
              script.models = account.models;
              return script;
          }());
          f.road.jobs.advance (f.jobId);
          ASSERT_TRUE (f.road.page.waitForState ([] (const juce::var& s)
                                                 { return s["processingNotice"].toString() == sessionExpired; }).isObject())
              << f.why();
          // What the notice asks: sign out, and in again through the browser.
          f.road.page.command ("signOut");
          ASSERT_TRUE (f.road.signInThroughBrowser()) << f.why();
          f.finishJob();
      },
      1 },
};

INSTANTIATE_TEST_SUITE_P (, UserRoadFaults, ::testing::ValuesIn (rows),
                          [] (const ::testing::TestParamInfo<FaultRow>& info) { return std::string (info.param.name); });

// The result file cannot be written: the user is told, the take and the session saved
// for recovery keep everything, and once the disk has room again the result comes back
// from the same job.
TEST (UserRoadFaultsDisk, AResultTheDiskRefusesIsReportedAndComesBackFromTheSameJob)
{
    FaultRoad f;
    ASSERT_TRUE (f.readyToProcess());
    RefusingFolder full (f.road.home.folder().getChildFile ("Documents/Qorm/Processed"));
    ASSERT_TRUE (full.isRefusing()) << full.describe();
    ASSERT_TRUE (f.process());
    f.finishJob();

    // Told, and the job is over as far as the user can see: the program takes new work.
    const auto refused = f.road.page.waitForState ([] (const juce::var& s)
                                                   { return s["processingNotice"].toString() == resultNotSaved && ! (bool) s["processing"]; });
    ASSERT_TRUE (refused.isObject()) << f.why();
    EXPECT_TRUE (holdsTake (refused));
    // The kept job is tried once more as the timeline takes the clip back, no further.
    const auto fetched = f.resultFetches();
    EXPECT_LE (fetched, 2);
    ASSERT_TRUE (waitUntil ([&] { return f.recoveryHoldsTheJob(); })) << f.why();

    full.release();
    ASSERT_TRUE (f.crashAndRestore());
    ASSERT_TRUE (f.resultInstalled());
    EXPECT_TRUE (holdsTake (f.road.page.latestState()));
    EXPECT_EQ (f.road.jobs.jobCount(), 1u);
    EXPECT_EQ (f.road.jobs.attempts (JobRequestKind::create), 1);
    EXPECT_EQ (f.resultFetches(), fetched + 1) << "fetched again from the same job";
    EXPECT_EQ (f.road.home.folder().getChildFile ("Documents/Qorm/Processed").findChildFiles (juce::File::findFiles, false, "*.wav").size(), 1);
    EXPECT_EQ (f.road.quit(), 0) << f.why();
}
} // namespace
} // namespace qorm
