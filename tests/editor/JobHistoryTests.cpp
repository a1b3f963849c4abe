#include "tests/editor/EditorTestHost.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInJobService.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::JobFault;
using test::JobRequestKind;

// A signed-in editor over the job stand-in, whose account holds `jobCount` finished jobs.
struct HistoryFixture
{
    explicit HistoryFixture (int jobCount = 0)
    {
        service.setAccessToken ("token-1");
        for (int i = 0; i < jobCount; ++i)
            jobIds.insert (0, juce::String (service.addJob ({})));   // newest first
        host.signIn ("token-1");
        host.open();
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    JobHistoryState::Fields history() const { return host.processor->getJobHistory().read(); }

    // Ids come back in the order the clip state lists them, so comparing with `jobIds` checks the
    // order as well as the content.
    juce::StringArray listedIds() const
    {
        juce::StringArray ids;
        const auto jobs = host.processor->getClipState().toJson()["jobs"];
        for (const auto& job : *jobs.getArray())
            ids.add (job["id"].toString());
        return ids;
    }

    bool request (const juce::String& cursor, bool merge)
    {
        // The request has to mark the history busy before it returns. Otherwise the wait below
        // would end at once, before any reply. False means the history was still busy after 15
        // seconds; a failed page still counts as finished.
        editor().requestJobHistory (cursor, merge);
        EXPECT_TRUE (history().busy);
        return test::pumpMessagesUntil ([this] { return ! history().busy; }, 15000);
    }

    // Declaration order matters: the address scope needs the service's URL, and the host is built
    // last, with both in place, and destroyed first, while both still exist.
    test::StandInJobService service;
    test::ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };
    test::EditorHost host;
    juce::StringArray jobIds;
};

// A usable page of no jobs, padded with spaces to exactly `bytes`.
std::string emptyPageOfSize (size_t bytes)
{
    std::string page = R"({"jobs": [], "next_cursor": ""})";
    // The spaces go before the closing brace, so the page stays valid JSON. `bytes` must be at
    // least the 31 characters of the page itself, because the unsigned difference would wrap below
    // that.
    page.insert (page.size() - 1, bytes - page.size(), ' ');
    return page;
}

TEST (JobHistory, TwoPagesMergeNewestFirst)
{
    // With 20 jobs to a page, 25 jobs make one full page and a second of five.
    HistoryFixture f (25);

    ASSERT_TRUE (f.request ({}, false));
    const auto first = f.history();
    EXPECT_TRUE (first.loaded);
    EXPECT_EQ (first.message, "");
    // The cursor is the id of the last job on the page, index 19, and the next page begins with
    // the job after it.
    EXPECT_EQ (first.nextCursor, f.jobIds[19]);
    EXPECT_EQ (f.listedIds(), juce::StringArray (f.jobIds.begin(), 20));

    ASSERT_TRUE (f.request (first.nextCursor, true));
    EXPECT_EQ (f.history().nextCursor, "");
    EXPECT_EQ (f.listedIds(), f.jobIds);

    // The signed-in editor's own account refresh and service check go to the same stand-in.
    std::vector<test::RecordedRequest> sent;
    for (const auto& r : f.service.http().requests())
        if (r.path == "/v1/jobs")
            sent.push_back (r);
    // An empty cursor sends no `before` at all, while the second request passes the first page's
    // cursor back unchanged.
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0].query, "limit=20");
    EXPECT_EQ (sent[1].query, "limit=20&before=" + f.jobIds[19].toStdString());
    for (const auto& r : sent)
        EXPECT_EQ (r.header ("authorization"), "Bearer token-1");

    // Without merge the first page replaces what was listed.
    ASSERT_TRUE (f.request ({}, false));
    EXPECT_EQ (f.listedIds().size(), 20);
}

TEST (JobHistory, FailuresStoreTheirTextAndKeepTheJobsListed)
{
    // 404 and 405 both count as a service without history, and 401 asks for a new sign-in. The
    // rest share one general text: a server error, a page whose jobs are an object instead of an
    // array, a page one byte over 2 MiB, and a body that breaks off.
    const struct { JobFault fault; const char* message; } cases[] = {
        { JobFault::withStatus (404), "Server history is not available yet. Your local history is shown." },
        { JobFault::withStatus (405), "Server history is not available yet. Your local history is shown." },
        { JobFault::withStatus (401), "Sign in again to load processing history." },
        { JobFault::withStatus (500), "Could not load processing history. Try again." },
        { JobFault::withStatus (200, R"({"jobs": {}, "next_cursor": ""})"), "Could not load processing history. Try again." },
        { JobFault::withStatus (200, emptyPageOfSize (2 * 1024 * 1024 + 1)), "Could not load processing history. Try again." },
        { JobFault::droppedMidBody(), "Could not load processing history. Try again." },
    };
    HistoryFixture f (3);
    ASSERT_TRUE (f.request ({}, false));

    for (const auto& c : cases)
    {
        f.service.failNext (JobRequestKind::jobList, c.fault);
        ASSERT_TRUE (f.request ({}, false));
        EXPECT_EQ (f.history().message, c.message) << c.fault.status;
        EXPECT_EQ (f.listedIds(), f.jobIds) << c.fault.status;
    }

    // A page of exactly 2 MiB is still read.
    f.service.failNext (JobRequestKind::jobList, JobFault::withStatus (200, emptyPageOfSize (2 * 1024 * 1024)));
    // The list becoming empty proves that this page was read, since a rejected one would have left
    // the three jobs in place.
    ASSERT_TRUE (f.request ({}, false));
    EXPECT_EQ (f.history().message, "");
    EXPECT_TRUE (f.listedIds().isEmpty());
}

TEST (JobHistory, ResetForAnotherAccountClearsTheHistoryAndTheSameKeyKeepsIt)
{
    HistoryFixture f (2);
    ASSERT_TRUE (f.request ({}, false));
    auto& scope = f.host.processor->getAccountRequestScope();
    const auto loaded = f.history();
    // Taken before either reset, so that it is the flag belonging to the old account's requests.
    const auto flag = scope.cancelFlag();

    f.editor().resetJobHistoryForUser ("token-1");
    const auto kept = f.history();
    EXPECT_EQ (kept.generation, loaded.generation);
    EXPECT_TRUE (kept.loaded);
    EXPECT_EQ (f.listedIds(), f.jobIds);
    EXPECT_FALSE (flag->load());

    f.editor().resetJobHistoryForUser ("token-2");
    const auto cleared = f.history();
    EXPECT_EQ (cleared.user, "token-2");
    // One step exactly: the generation is what tells a reply for the old account from one for the
    // new.
    EXPECT_EQ (cleared.generation, loaded.generation + 1);
    EXPECT_FALSE (cleared.loaded);
    EXPECT_FALSE (cleared.busy);
    EXPECT_EQ (cleared.nextCursor, "");
    EXPECT_TRUE (f.listedIds().isEmpty());
    EXPECT_TRUE (flag->load()) << "requests of the old account give up";
}

TEST (JobHistory, PageRequestedForAPreviousAccountIsDropped)
{
    HistoryFixture f (2);
    f.service.holdReplies (JobRequestKind::jobList, true);
    f.editor().requestJobHistory ({}, false);
    // Once a reply is held, the request has reached the service under the first account, so the
    // switch below happens while it is in flight.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return f.service.heldReplies (JobRequestKind::jobList) == 1; }));

    f.host.processor->setAccessToken ("token-2");
    f.editor().resetJobHistoryForUser ("token-2");
    const auto before = f.history();
    f.service.holdReplies (JobRequestKind::jobList, false);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return f.service.heldReplies (JobRequestKind::jobList) == 0; }));
    // A dropped page changes nothing that could be waited for, so the loop simply runs long enough
    // for it to arrive.
    test::pumpMessagesFor (300);

    const auto after = f.history();
    EXPECT_EQ (after.generation, before.generation);
    EXPECT_FALSE (after.loaded);
    EXPECT_FALSE (after.busy);
    EXPECT_EQ (after.message, "");
    EXPECT_TRUE (f.listedIds().isEmpty());
}

TEST (JobHistory, PageAnsweredAfterTheEditorClosedIsStoredAndTheNextEditorShowsIt)
{
    HistoryFixture f (2);
    f.service.holdReplies (JobRequestKind::jobList, true);
    f.editor().requestJobHistory ({}, false);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return f.service.heldReplies (JobRequestKind::jobList) == 1; }));

    f.host.close();
    f.service.holdReplies (JobRequestKind::jobList, false);
    // The history is read through the processor, so this wait works with no editor open.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return f.history().loaded; }, 15000));

    const auto state = f.host.open().buildWorkspaceState()["jobHistory"];
    EXPECT_EQ (state["loaded"], juce::var (true));
    EXPECT_EQ (state["busy"], juce::var (false));
    EXPECT_EQ (f.listedIds(), f.jobIds);
}
} // namespace
} // namespace qorm
