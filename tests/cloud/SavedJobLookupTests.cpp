/*
 * Checks how a saved job is picked up again when its id is known, and when it has to be found by
 * its request key in the paged job list. Replies are scripted per route, and the tests then read
 * back the requests, waits, stages and saved identities that the client produced. The saved
 * identity is the thread through these cases: it is completed when the job is found, emptied when
 * the list shows that no job was made, and left alone when the lookup cannot decide.
 */
#include "cloud/JobProtocol.h"

#include "tests/cloud/ScriptedJobService.h"

#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
// Has no job id, so resuming it must go through the job list.
const JobHandle keyOnly { {}, testKey, testFingerprint };

juce::String listJob (const juce::String& id, const juce::String& requestId)
{
    // The lookup compares the request_id inside client_context with the saved key; the job's own
    // id is what it then follows.
    return "{\"id\": \"" + id + "\", \"state\": \"running\", \"client_context\": {\"request_id\": \"" + requestId + "\"}}";
}

// Without a cursor the reply has no next_cursor field, which marks the last page.
JobHttpReply page (const juce::StringArray& jobs, const juce::String& cursor = {})
{
    juce::String body = "{\"jobs\": [" + jobs.joinIntoString (", ") + "]";
    if (cursor.isNotEmpty())
        body << ", \"next_cursor\": \"" << cursor << "\"";
    return reply (200, body + "}");
}

JobHttpReply resume (ScriptedJobService& service, const JobHandle& handle)
{
    // The client's callbacks write into the service object, so the records can be read after this
    // local client is gone.
    auto client = service.client();
    return client.resumeSavedJob ("tok", handle);
}

// Whole replies rather than texts, because sameReply compares status and body together.
const auto lookupFailed = [] { return makeJobErrorReply ("Unable to check the saved processing job.", {}); };
const auto unavailable = [] { return makeJobErrorReply ("This saved processing job is unavailable.", {}); };
} // namespace

TEST (SavedJobLookup, FindsTheJobByItsRequestKeyAcrossPages)
{
    ScriptedJobService service;
    const auto otherId = "11111111-2222-3333-4444-555555555555";
    // The first page holds no match and leads on to c1. The 503 and the lost connection are then
    // retried with that same cursor, and the fourth reply holds the match, so its cursor c2 is not
    // followed.
    service.script ("GET", "v1/jobs", {
        page ({ listJob (otherId, "someone else") }, "c1"),
        reply (503),
        reply (0),
        page ({ listJob (testJobId, testKey), listJob (otherId, testKey) }, "c2") });
    service.script ("GET", service.jobPath(), { jobReply (200, "succeeded", "0") });
    service.script ("GET", service.jobPath ("/result"), { reply (200, "audio") });

    EXPECT_EQ (resume (service, keyOnly).bodyText(), "audio") << "the first match in page order is followed";

    // Four list requests, then the job's status, then its result. The three equal lines are the
    // two failed tries and the one that worked.
    const std::vector<std::string> expected {
        "GET v1/jobs?limit=100", "GET v1/jobs?limit=100&before=c1", "GET v1/jobs?limit=100&before=c1",
        "GET v1/jobs?limit=100&before=c1", "GET " + service.jobPath(), "GET " + service.jobPath ("/result") };
    EXPECT_EQ (service.paths(), expected);
    EXPECT_EQ (service.calls[0].headers, "Authorization: Bearer tok\r\n");
    EXPECT_EQ (service.calls[0].timeoutMs, 15000);
    EXPECT_EQ (service.sleeps, (std::vector<int> { 2000, 2000 })) << "waits of the lookup, not counted as pages";
    EXPECT_EQ (std::vector<int> (service.stages.begin(), service.stages.begin() + 4), std::vector<int> (4, jobStageWaitingToRetry));
    ASSERT_GE (service.saved.size(), 1u);
    // The found id is saved beside the unchanged key and fingerprint, so a later resume can go
    // straight to the job.
    EXPECT_EQ (service.saved.front(), (JobHandle { testJobId, testKey, testFingerprint }));
}

TEST (SavedJobLookup, ASavedJobIdIsFollowedWithoutLookingItUp)
{
    ScriptedJobService service;
    service.script ("GET", service.jobPath(), { reply (403) });
    // With a usable id the form of the key does not matter, and the service's refusal comes back
    // with its own status.
    EXPECT_EQ (resume (service, { testJobId, "not even our key form", testFingerprint }).status, 403);
    EXPECT_EQ (service.count ("GET", "v1/jobs"), 0u);
}

TEST (SavedJobLookup, UnusableIdentitiesEndWithoutARequest)
{
    // A key of 129 characters, no key at all, and a malformed id. The last one has a good key, yet
    // the client does not fall back to looking it up.
    const JobHandle cases[] = {
        { {}, juce::String::repeatedString ("a", 129), testFingerprint },
        { {}, {}, testFingerprint },
        { "not-a-uuid", testKey, testFingerprint },
    };

    for (const auto& handle : cases)
    {
        ScriptedJobService service;
        EXPECT_TRUE (sameReply (resume (service, handle), unavailable())) << handle.requestKey << handle.jobId;
        EXPECT_TRUE (service.calls.empty());
        EXPECT_TRUE (service.saved.empty());
    }

    // 128 characters, counted as characters, is still a key worth looking for.
    ScriptedJobService service;
    // The character takes two bytes in UTF-8, so this key has 128 characters but 256 bytes. A
    // limit counted in bytes would refuse it before the request that yields the 401.
    service.script ("GET", "v1/jobs", { reply (401) });
    EXPECT_EQ (resume (service, { {}, juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 128), {} }).status, 401);
}

TEST (SavedJobLookup, PagesThatCannotSettleTheQuestion)
{
    juce::StringArray hundredAndOne;
    for (int i = 0; i < 101; ++i)
        hundredAndOne.add (listJob (testJobId, testKey));

    // One lookup: the scripted list replies, the reply the caller gets, and whether the saved
    // identity is emptied on the way.
    struct Row
    {
        const char* name;
        std::vector<JobHttpReply> pages;
        JobHttpReply expected;
        bool identityCleared;
    };
    // An empty last page proves that the upload made no job, so the identity may go. A malformed
    // or looping list proves nothing and must keep it, since dropping it could lose a job that
    // exists.
    const Row rows[] = {
        { "empty last page: never created", { page ({}) },
          makeJobErrorReply ("The saved upload has no confirmed processing job. Your clip and settings are safe.", {}), true },
        { "cursor repeated", { page ({}, "c1"), page ({}, "c1") }, lookupFailed(), false },
        { "101 jobs", { page (hundredAndOne) }, lookupFailed(), false },
        { "jobs not an array", { reply (200, R"({"jobs": {}})") }, lookupFailed(), false },
        { "jobs missing", { reply (200, R"({"next_cursor": "c1"})") }, lookupFailed(), false },
        { "cursor too long", { page ({}, juce::String::repeatedString ("c", 2049)) }, lookupFailed(), false },
        { "match without a usable id", { page ({ listJob ("17", testKey) }) }, unavailable(), false },
        { "refused", { reply (401, R"({"code": "invalid_access_token"})") }, reply (401, R"({"code": "invalid_access_token"})"), false },
        { "a queue limit waited out: never created", { reply (429, R"({"code": "too_many_jobs"})"), page ({}) },
          makeJobErrorReply ("The saved upload has no confirmed processing job. Your clip and settings are safe.", {}), true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ScriptedJobService service;
        service.script ("GET", "v1/jobs", row.pages);
        const auto result = resume (service, keyOnly);
        EXPECT_TRUE (sameReply (result, row.expected)) << result.bodyText();
        // Clearing shows up as one saved-job callback; a kept identity causes none.
        EXPECT_EQ (service.saved.size(), row.identityCleared ? 1u : 0u);
        if (row.identityCleared)
        {
            // The callback carries an empty handle, which is how the owner learns to forget the
            // job.
            EXPECT_EQ (service.saved[0], JobHandle {});
        }
    }

    // A cursor of exactly 2048 characters is still followed.
    ScriptedJobService service;
    // The second page has no cursor and ends the lookup, so two requests show that the long cursor
    // was used.
    service.script ("GET", "v1/jobs", { page ({}, juce::String::repeatedString ("c", 2048)), page ({}) });
    resume (service, keyOnly);
    EXPECT_EQ (service.count ("GET", "v1/jobs"), 2u);
}

TEST (SavedJobLookup, GivesUpAfterAHundredPages)
{
    ScriptedJobService service;
    std::vector<JobHttpReply> pages;
    // More pages than the limit, each with a cursor of its own. Were the cursors equal, the
    // repeated-cursor rule would end the lookup long before 100 pages.
    for (int i = 0; i < 150; ++i)
        pages.push_back (page ({ listJob (testJobId, "other") }, "c" + juce::String (i)));
    service.script ("GET", "v1/jobs", pages);

    EXPECT_TRUE (sameReply (resume (service, keyOnly), lookupFailed()));
    EXPECT_EQ (service.count ("GET", "v1/jobs"), 100u);
    EXPECT_TRUE (service.saved.empty()) << "the identity stays for a later look";
}

TEST (SavedJobLookup, StopsBeforeTheNextPage)
{
    ScriptedJobService service;
    // The single 503 repeats for as long as it is asked for, so the stop is what ends this lookup.
    service.script ("GET", "v1/jobs", { reply (503) });
    service.stopAfterCalls = 3;
    const auto result = resume (service, keyOnly);
    // A stop gives status 0 and an empty body, unlike the lookup failure, which carries a sentence
    // for the user.
    EXPECT_EQ (result.status, 0);
    EXPECT_EQ (result.body.getSize(), 0u);
    EXPECT_EQ (service.calls.size(), 3u);
}
