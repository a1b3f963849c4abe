/*
 * Drives the editor's export and job result download requests against scripted service replies,
 * then checks the notices, files, requests and reports that come out. ExportFixture replaces the
 * file chooser with one that answers at once, and DownloadFixture replaces the request clock so
 * that retry waits take no real time. Both sign in with an account id first, because a stored
 * result is found by account and job. Download answers arrive through the message loop, so a test
 * pumps it until the job's status is no longer busy before it looks at the results.
 */
#include "catalog/JobResultDownload.h"
#include "cloud/JobResultDownload.h"
#include "core/IsoTime.h"
#include "platform/NamedLock.h"
#include "tests/editor/CloneFixture.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/SoxInfo.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qorm;
using qorm::cloneTest::CloneFixture;
using test::Reply;

namespace
{
// A clock that moves only when waited on, so retry waits cost nothing.
struct SteppedClock
{
    // Shared and atomic, because the test and the functions handed to the editor use the same
    // time, possibly from different threads.
    std::shared_ptr<std::atomic<juce::int64>> now = std::make_shared<std::atomic<juce::int64>> (juce::Time::currentTimeMillis());

    RequestClock clock() const
    {
        // The lambdas hold the shared time and not this struct, so they stay valid even if the
        // struct goes first.
        auto t = now;
        // The first function reads the time, the second adds the wait to it and returns at once: a
        // wait of 500 ms moves the clock by 500 without sleeping.
        return { [t] { return t->load(); }, [t] (int ms) { *t += ms; } };
    }
    void advance (juce::int64 ms) { *now += ms; }
};

juce::MemoryBlock toneWav() { return cloneTest::toneWav (0.5, 0.4f); }
// The size is passed along because WAV data contains zero bytes, which would end a plain C string
// early.
std::string bytesOf (const juce::MemoryBlock& b) { return std::string (static_cast<const char*> (b.getData()), b.getSize()); }

std::string downloadableJobReply (const juce::String& jobId)
{
    // Recovery enabled and an expiry far ahead go with the succeeded state to make a job
    // downloadable. The "expired" case further down sends the state alone and ends with 410.
    const auto job = makeJsonObject ({ { "id", jobId }, { "state", "succeeded" },
                                       { "recovery", makeJsonObject ({ { "enabled", true } }) },
                                       { "result_expires_at", "2099-01-01T00:00:00Z" } });
    return juce::JSON::toString (makeJsonObject ({ { "job", job } }), true).toStdString();
}

// Results are kept per account, so the editor needs the account's id.
void withAccountId (CloneFixture& f)
{
    // Signing in saves the session; its key goes to a file (tests/editor/NoDesktopKeyring.cpp).
    f.editor().enterSignedInState ("singer", cloneTest::signedInToken, "account-7");
    // Lets the work started by signing in run first, so that clearing the requests below leaves
    // only those the test itself causes.
    test::pumpMessagesFor (200);
    f.processor().setServiceReachable (true);
    f.jobs.http().clearRequests();
}

struct ExportFixture : CloneFixture
{
    ExportFixture()
    {
        withAccountId (*this);
        processor().prepareToPlay (44100.0, 512);
        // The choice is recorded and answered inside the call, so a test can read it as soon as
        // the export request returns. An empty chosen file plays a cancelled dialog.
        editor().setExportChooserOpener ([this] (juce::FileChooser&, const AudioPluginAudioProcessorEditor::SaveChoice& choice,
                                                 std::function<void (const juce::File&)> done)
        {
            choices.push_back (choice);
            done (chosen);
        });
    }

    juce::File chosen = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("export.wav");
    std::vector<AudioPluginAudioProcessorEditor::SaveChoice> choices;
};

struct DownloadFixture : CloneFixture
{
    DownloadFixture()
    {
        withAccountId (*this);
        editor().setRequestClock (clock.clock());
    }

    juce::String account() { return editor().getSignInState().getAccountId(); }
    // Worked out on each call from the account the editor is signed in to, so it names the place
    // where a finished download has to appear.
    juce::File destination (const juce::String& jobId) { return workspaceJobResultFile (cloudClipsFolder(), account(), jobId); }
    std::string jobPath (const juce::String& jobId) { return ("/v1/jobs/" + jobId).toStdString(); }

    // A download asks for the job document first and for the result bytes second. These replies
    // stay in place; a test puts a one-time reply ahead of them with enqueue.
    void serveResult (const juce::String& jobId, Reply result = Reply::bytes (200, bytesOf (toneWav()), "audio/wav"))
    {
        jobs.http().respond ("GET", jobPath (jobId), Reply::json (200, downloadableJobReply (jobId)));
        jobs.http().respond ("GET", jobPath (jobId) + "/result", result);
    }

    std::optional<JobDownloadStatus> status (const juce::String& jobId)
    {
        return processor().getAccountRequestScope().downloadStatus (jobId);
    }

    // Downloads and waits for the answer on the message thread.
    std::optional<JobDownloadStatus> download (const juce::String& jobId, bool automatic = false)
    {
        editor().downloadWorkspaceJobResult (jobId, automatic);
        // A job with no status yet does not count as finished, hence both conditions. For a job
        // that already has a finished status, the wait relies on the request marking it busy
        // before returning.
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { auto s = status (jobId); return s && ! s->busy; }, 15000));
        test::pumpMessagesFor (100);   // the reports that follow
        return status (jobId);
    }

    // The reports go out on a worker of their own, so they are waited for.
    std::vector<juce::var> transfers (const juce::String& jobId, size_t expected = 1)
    {
        // The outcome of the wait is ignored on purpose. When no report is due it runs for the
        // full 1500 ms and the list comes back empty, which is how tests show that nothing was
        // reported.
        test::pumpMessagesUntil ([&] { return sentTo (jobPath (jobId) + "/transfer").size() >= expected; }, 1500);
        std::vector<juce::var> bodies;
        for (const auto& r : sentTo (jobPath (jobId) + "/transfer"))
            bodies.push_back (juce::JSON::parse (juce::String (r.body)));
        return bodies;
    }

    SteppedClock clock;
};

// A fresh id for each case keeps its file, status and requests apart from those of earlier cases
// in the same fixture.
juce::String newJobId() { return juce::Uuid().toDashedString().toLowerCase(); }
} // namespace

//==============================================================================
TEST (ExportRequests, TheMenuOpensTheChosenExportAndADismissalDoesNothing)
{
    // A popup menu answers 0 when it is dismissed, and 7 belongs to no item; neither may open the
    // chooser.
    const struct { int id; const char* title; } cases[] = {
        { 0, nullptr }, { 1, "Export timeline" }, { 2, "Export selected clip" }, { 7, nullptr },
    };
    for (const auto& c : cases)
    {
        ExportFixture f;
        // Checks the item texts, then answers with the case's id in place of a click.
        f.editor().setExportMenuShower ([&] (const juce::PopupMenu& menu, std::function<void (int)> chosen)
        {
            juce::StringArray items;
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                items.add (it.getItem().text);
            EXPECT_EQ (items, juce::StringArray ("Export timeline", "Export selected clip"));
            chosen (c.id);
        });
        f.chosen = juce::File();   // cancelled, so nothing is written
        f.editor().showStandaloneExportMenu();
        if (c.title == nullptr)
            EXPECT_TRUE (f.choices.empty()) << c.id;
        else
        {
            // The fixture records the choice before it answers, so a cancelled export still leaves
            // its title here.
            ASSERT_EQ (f.choices.size(), 1u) << c.id;
            EXPECT_EQ (f.choices[0].title, c.title);
        }
    }
}

TEST (ExportRequests, ProposedNamesCutTheVoiceToAHundredCharacters)
{
    const juce::String longVoice = juce::String::repeatedString ("v", 150);
    // The limit covers the voice alone and not the suffix: 150 characters become 100, followed by
    // " processed.wav". A void or empty voice falls back to QORM, and characters a file name
    // cannot hold go through JUCE's own clean-up.
    const struct { juce::var voice; const char* suffix; juce::String expected; } cases[] = {
        { longVoice, " processed.wav", juce::String::repeatedString ("v", 100) + " processed.wav" },
        { juce::var(), " processed.wav", "QORM processed.wav" },
        { "", " result.wav", "QORM result.wav" },
        { "Alto: live/take", " result.wav", juce::File::createLegalFileName ("Alto: live/take result.wav") },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AudioPluginAudioProcessorEditor::proposedExportName (c.voice, c.suffix), c.expected) << c.expected;

    // A job without a result voice proposes the default, in Documents.
    ExportFixture f;
    f.chosen = juce::File();
    f.editor().exportWorkspaceJobResult (newJobId());
    ASSERT_EQ (f.choices.size(), 1u);
    EXPECT_EQ (f.choices[0].title, "Export processed audio");
    EXPECT_EQ (f.choices[0].proposed,
               juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("QORM processed.wav"));
}

TEST (ExportRequests, ExportedFilesAreWavsThatSoxReads)
{
    if (! test::soxAvailable())
        GTEST_SKIP() << "sox is not installed";

    ExportFixture f;
    // One second of audio at the 44100 Hz the fixture prepares.
    ASSERT_TRUE (f.processor().setCapturedAudio (test::constantBuffer (1, 44100, 0.25f)));
    const auto jobId = newJobId();
    // Puts a file where this account's download of the job would be stored, so the job result
    // export has something to copy without a download.
    const auto downloaded = workspaceJobResultFile (cloudClipsFolder(), f.editor().getSignInState().getAccountId(), jobId);
    ASSERT_TRUE (downloaded.getParentDirectory().createDirectory());
    ASSERT_TRUE (downloaded.replaceWithData (toneWav().getData(), toneWav().getSize()));

    const struct { const char* name; std::function<void (AudioPluginAudioProcessorEditor&)> run; const char* notice; } cases[] = {
        { "original", [] (AudioPluginAudioProcessorEditor& e) { e.exportWorkspaceOriginal(); }, "Original audio exported." },
        { "selected clip", [] (AudioPluginAudioProcessorEditor& e) { e.exportWorkspaceResult(); }, "Clip exported." },
        { "job result", [jobId] (AudioPluginAudioProcessorEditor& e) { e.exportWorkspaceJobResult (jobId); }, "Processed audio exported." },
    };
    for (const auto& c : cases)
    {
        // Removes what the previous case left behind. The wait below ends at the first notice that
        // is not empty, so an old notice would end it before this export had finished.
        f.chosen.deleteFile();
        f.editor().setWorkspaceNotice ({});
        c.run (f.editor());
        // A stored result is copied out on a background thread.
        test::pumpMessagesUntil ([&] { return f.editor().getWorkspaceNotice().isNotEmpty(); });
        EXPECT_EQ (f.editor().getWorkspaceNotice(), c.notice) << c.name;
        const auto info = test::soxInfo (f.chosen);
        EXPECT_EQ (test::soxField (info, "Sample Rate"), "44100") << c.name << info;
        EXPECT_GT (test::soxSampleCount (f.chosen), 0) << c.name;
    }

    // A cancelled chooser writes nothing and leaves the notice alone.
    f.chosen.deleteFile();
    f.editor().setWorkspaceNotice ("before");
    // Keeps the path before the choice is emptied, so the check looks at the place where a wrong
    // write would land.
    auto cancelled = f.chosen;
    f.chosen = juce::File();
    f.editor().exportWorkspaceOriginal();
    EXPECT_FALSE (cancelled.exists());
    EXPECT_EQ (f.editor().getWorkspaceNotice(), "before");
}

//==============================================================================
TEST (DownloadRequests, ASavedResultIsConfirmedAndReported)
{
    if (! test::soxAvailable())
        GTEST_SKIP() << "sox is not installed";

    DownloadFixture f;
    const auto jobId = newJobId();
    f.serveResult (jobId);
    // Asked for as automatic, which the report has to repeat as its download mode below.
    const auto s = f.download (jobId, true);
    ASSERT_TRUE (s.has_value());
    EXPECT_EQ (s->lastStatus, 200);
    EXPECT_EQ (s->message, "");
    EXPECT_EQ (test::soxField (test::soxInfo (f.destination (jobId)), "Channels"), "1");
    // The editor's own lookup must lead to the same file, since later exports and drags of this
    // job start from it.
    EXPECT_EQ (f.editor().localJobResultFile (jobId), f.destination (jobId));

    EXPECT_EQ (f.sentTo (f.jobPath (jobId) + "/result-received").size(), 1u);
    const auto reports = f.transfers (jobId);
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0]["action"].toString(), "download");
    EXPECT_EQ (reports[0]["download_mode"].toString(), "automatic");
    for (const auto& r : f.jobs.http().requests())
    {
        // Searching backwards from position 0 is a starts-with test, so the token is checked on
        // the job request and on all those below it, such as the result and the reports.
        if (r.path.rfind (f.jobPath (jobId), 0) == 0)
        {
            EXPECT_EQ (r.header ("authorization"), std::string ("Bearer ") + cloneTest::signedInToken) << r.path;
        }
    }
}

TEST (DownloadRequests, EachFailureHasItsSentenceAndOnlyTheResultsOwnAreReported)
{
    // The status is the one the download records, which can differ from the reply. The expired
    // job's document arrives with 200 but is recorded as 410, and the false WAV keeps its 200
    // while the message tells of the failed save. An empty job document leaves the downloadable
    // reply in place.
    const struct { const char* name; std::string jobDocument; Reply result; int status; const char* message; bool reported; } cases[] = {
        { "expired", R"({"job": {"state": "succeeded"}})", Reply::json (200, "{}"), 410, downloadMessages::gone, true },
        { "signed out", {}, Reply::json (401, "{}"), 401, downloadMessages::signInAgain, false },
        { "refused", {}, Reply::json (500, "{}"), 500, downloadMessages::failed, true },
        { "not audio", {}, Reply::bytes (200, "RIFF but not a wave at all, long enough to be read as one", "audio/wav"), 200,
          downloadMessages::saveFailed, true },
    };
    // One session serves all cases, so the 401 in the second must not keep the two after it from
    // running.
    DownloadFixture f;
    for (const auto& c : cases)
    {
        const auto jobId = newJobId();
        f.serveResult (jobId, c.result);
        // Takes the place of the job reply that serveResult has just set.
        if (! c.jobDocument.empty())
            f.jobs.http().respond ("GET", f.jobPath (jobId), Reply::json (200, c.jobDocument));
        const auto s = f.download (jobId);
        ASSERT_TRUE (s.has_value()) << c.name;
        EXPECT_EQ (s->lastStatus, c.status) << c.name;
        EXPECT_EQ (s->message, c.message) << c.name;
        EXPECT_FALSE (f.destination (jobId).exists()) << c.name;
        EXPECT_TRUE (f.sentTo (f.jobPath (jobId) + "/result-received").empty()) << c.name;
        const auto reports = f.transfers (jobId);
        ASSERT_EQ (reports.size(), c.reported ? 1u : 0u) << c.name;
        if (c.reported)
        {
            EXPECT_EQ (reports[0]["action"].toString(), "download_failed") << c.name;
        }
    }
}

TEST (DownloadRequests, ARateLimitHoldsTheJobUntilItsRetryTime)
{
    DownloadFixture f;
    const auto jobId = newJobId();
    f.serveResult (jobId);
    // Answers only the first job request; the next one gets the standing reply and succeeds.
    f.jobs.http().enqueue ("GET", f.jobPath (jobId), Reply::json (429, "{}").withHeader ("Retry-After", "60"));

    // Exact equality works below because the stepped clock stands still unless something waits on
    // it: the retry time is this reading plus 60 seconds, or 60000 ms.
    const auto asked = f.clock.now->load();
    const auto s = f.download (jobId);
    ASSERT_TRUE (s.has_value());
    EXPECT_EQ (s->message, downloadMessages::busy);
    EXPECT_EQ (s->retryAtMs, asked + 60000);

    // One second short of the retry time. The request is made directly, because download() waits
    // for a finished status and the job already has one.
    f.clock.advance (59000);
    f.editor().downloadWorkspaceJobResult (jobId, false);
    test::pumpMessagesFor (300);
    EXPECT_EQ (f.sentTo (f.jobPath (jobId)).size(), 1u) << "nothing before the retry time";
    EXPECT_FALSE (f.status (jobId)->busy);

    // 59000 + 1001 makes 60001 ms, just past the 60000 asked for.
    f.clock.advance (1001);
    const auto again = f.download (jobId);
    EXPECT_EQ (again->lastStatus, 200);
    EXPECT_TRUE (f.destination (jobId).existsAsFile());
}

TEST (DownloadRequests, ADroppedConnectionIsTriedAgainThenEndsWithItsSentence)
{
    // Each drop uses up one attempt. One drop gives two job requests, the lost one and the
    // answered one; with as many drops as attempts, none is left to reach the standing reply.
    const struct { int drops; int jobRequests; const char* message; bool saved; } cases[] = {
        { 1, 2, "", true },
        { JobResultDownload::maxAttempts, JobResultDownload::maxAttempts, downloadMessages::noConnection, false },
    };
    DownloadFixture f;
    for (const auto& c : cases)
    {
        const auto jobId = newJobId();
        f.serveResult (jobId);
        for (int i = 0; i < c.drops; ++i)
            f.jobs.http().enqueue ("GET", f.jobPath (jobId), Reply::failing (Reply::Fault::dropBeforeReply));
        const auto s = f.download (jobId);
        ASSERT_TRUE (s.has_value());
        // Counts the exact job path, so the result and report requests of a saved download do not
        // add to the number.
        EXPECT_EQ ((int) f.sentTo (f.jobPath (jobId)).size(), c.jobRequests) << c.drops;
        EXPECT_EQ (s->message, c.message) << c.drops;
        EXPECT_EQ (f.destination (jobId).existsAsFile(), c.saved) << c.drops;
        EXPECT_TRUE (f.transfers (jobId).size() == (c.saved ? 1u : 0u)) << "a lost connection is not reported";
    }
}

TEST (DownloadRequests, OneDownloadAtATime)
{
    DownloadFixture f;
    const auto first = newJobId(), second = newJobId();
    f.serveResult (first);
    f.serveResult (second);
    // Holds the first job busy in the middle of its request. The minute is not waited out, since
    // releaseStalls lets the reply go further down.
    f.jobs.http().enqueue ("GET", f.jobPath (first), Reply::json (200, downloadableJobReply (first)).withDelay (60000));

    f.editor().downloadWorkspaceJobResult (first, false);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return f.sentTo (f.jobPath (first)).size() == 1; }, 5000));
    EXPECT_TRUE (f.status (first)->busy);
    // Both requests come while the first job runs. The other job must not even gain a status, and
    // the same job must not ask the service twice.
    f.editor().downloadWorkspaceJobResult (second, false);
    f.editor().downloadWorkspaceJobResult (first, false);
    test::pumpMessagesFor (300);
    EXPECT_FALSE (f.status (second).has_value());
    EXPECT_TRUE (f.sentTo (f.jobPath (second)).empty());
    EXPECT_EQ (f.sentTo (f.jobPath (first)).size(), 1u);

    f.jobs.http().releaseStalls();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! f.status (first)->busy; }, 15000));
    EXPECT_TRUE (f.destination (first).existsAsFile());
    // The earlier refusal leaves nothing behind: once the first job is done, the second downloads
    // as usual.
    EXPECT_EQ (f.download (second)->lastStatus, 200);
}

TEST (DownloadRequests, ALockHeldElsewhereEndsTheJobWithinASecondAndWritesNothing)
{
    DownloadFixture f;
    const auto jobId = newJobId();
    f.serveResult (jobId);
    // The lock's name comes from the destination file, so holding it here looks to the download
    // like another program saving the same result.
    platform::NamedLock elsewhere (JobResultDownload::lockNameFor (f.destination (jobId)));
    ASSERT_TRUE (elsewhere.enter (0));

    // Measured in real time, because the wait for a lock does not go through the stepped clock.
    // The figure includes the 100 ms that download() pumps after the answer, so the upper limit is
    // a loose one.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto s = f.download (jobId);
    const auto took = juce::Time::getMillisecondCounterHiRes() - started;
    ASSERT_TRUE (s.has_value());
    EXPECT_EQ (s->message, downloadMessages::locked);
    EXPECT_LT (took, 5000.0);
    EXPECT_GE (took, (double) JobResultDownload::lockTimeoutMs - 50.0);
    EXPECT_FALSE (f.destination (jobId).exists());
    // The lock is taken before the service is asked, so a job that cannot get it sends no request.
    EXPECT_TRUE (f.sentTo (f.jobPath (jobId)).empty());
}

TEST (DownloadRequests, AnAccountChangeStopsTheJobAndDropsItsLateResult)
{
    DownloadFixture f;
    const auto jobId = newJobId();
    f.serveResult (jobId);
    // Keeps the job waiting for its first reply while the account changes under it.
    f.jobs.http().enqueue ("GET", f.jobPath (jobId), Reply::json (200, downloadableJobReply (jobId)).withDelay (60000));

    f.editor().downloadWorkspaceJobResult (jobId, false);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return f.sentTo (f.jobPath (jobId)).size() == 1; }, 5000));
    // Fetched before the rebind, so the check looks at the flag of the account being left,
    // whatever the scope holds afterwards.
    const auto flag = f.processor().getAccountRequestScope().cancelFlag();
    f.processor().getAccountRequestScope().rebind ("another account", "token-2");
    EXPECT_TRUE (flag->load());

    f.jobs.http().releaseStalls();
    // A fixed wait, because the checks below are all for things that must not happen and there is
    // no event to wait for.
    test::pumpMessagesFor (1000);
    EXPECT_TRUE (f.sentTo (f.jobPath (jobId) + "/result").empty()) << "the job stopped at its next check";
    EXPECT_FALSE (f.status (jobId).has_value()) << "the late result was dropped";
    EXPECT_FALSE (f.destination (jobId).exists());
    EXPECT_TRUE (f.transfers (jobId).empty());
}

TEST (DownloadRequests, OneDragAtATimeAndARefusedDragClearsTheFlag)
{
    DownloadFixture f;
    const auto jobId = newJobId();
    // Written straight to the download's place, so the drag has a local file and needs no
    // download.
    const auto file = f.destination (jobId);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (toneWav().getData(), toneWav().getSize()));

    int starts = 0;
    bool accept = true;
    std::function<void()> finish;
    f.editor().setExternalDragStarter ([&] (const juce::File& dragged, std::function<void()> completion)
    {
        ++starts;
        EXPECT_EQ (dragged, file);
        // Keeping the completion lets the test decide when the drag ends. The returned value tells
        // the editor whether the drag was accepted.
        finish = std::move (completion);
        return accept;
    });

    f.editor().dragWorkspaceJobResult (jobId);
    EXPECT_TRUE (f.editor().isResultDragActive());
    f.editor().dragWorkspaceJobResult (jobId);
    EXPECT_EQ (starts, 1) << "no second drag while one runs";
    test::pumpMessagesFor (200);
    EXPECT_EQ (f.sentTo (f.jobPath (jobId) + "/handoff").size(), 1u);
    ASSERT_EQ (f.transfers (jobId).size(), 1u);
    EXPECT_EQ (f.transfers (jobId)[0]["action"].toString(), "drag_started");

    // Ends the first drag. Only then can the next request reach the starter, which brings the
    // count to 2.
    finish();
    EXPECT_FALSE (f.editor().isResultDragActive());

    accept = false;
    f.editor().dragWorkspaceJobResult (jobId);
    EXPECT_EQ (starts, 2);
    EXPECT_FALSE (f.editor().isResultDragActive()) << "a refused drag clears the flag";
    test::pumpMessagesFor (200);
    // Asking for two reports makes transfers wait its full time for a second one; the single entry
    // left is the first drag's.
    EXPECT_EQ (f.transfers (jobId, 2).size(), 1u) << "a refused drag is not reported";
}
