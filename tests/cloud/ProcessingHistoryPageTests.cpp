/*
 * Checks how one page of job history is asked for, judged and merged into the clip state. The
 * address carries the page size and an escaped cursor, the judgement looks at the status and the
 * shape of the body, and the merge either starts the history over or adds to it. Merge results are
 * compared as short text lines, so order, identity and state are checked together.
 */
#include "cloud/ProcessingHistoryPage.h"

#include "core/ServiceAddresses.h"
#include "core/WorkspaceClipState.h"
#include "tests/support/ServiceAddressScope.h"

#include <gtest/gtest.h>

using namespace qorm;

namespace
{
// Flattens each job to "id:clipId:state" in stored order. A missing field leaves its place empty,
// so a running job without a clip reads "b::running".
juce::StringArray idsAndClips (const WorkspaceClipState& state)
{
    juce::StringArray result;
    const auto document = state.toJson();
    if (auto* jobs = document.getProperty ("jobs", {}).getArray())
        for (const auto& job : *jobs)
            result.add (job.getProperty ("id", {}).toString() + ":" + job.getProperty ("clipId", {}).toString()
                        + ":" + job.getProperty ("state", {}).toString());
    return result;
}
} // namespace

TEST (ProcessingHistoryPage, AddressAsksForTwentyOlderThanTheCursor)
{
    // Must outlive the calls below, since the request address is built from the addresses in force
    // at that moment.
    const test::ServiceAddressScope addresses ({ "https://api.qorm.test", "https://qorm.test" });
    EXPECT_EQ (requestJobHistoryPage ({}).toString (true), "https://api.qorm.test/v1/jobs?limit=20");
    EXPECT_EQ (requestJobHistoryPage ("c42").toString (true), "https://api.qorm.test/v1/jobs?limit=20&before=c42");
    // The ampersand becomes %26 and the equals sign %3D, so the text stays inside the value of
    // "before".
    EXPECT_EQ (requestJobHistoryPage ("a&limit=100").toString (true),
               "https://api.qorm.test/v1/jobs?limit=20&before=a%26limit%3D100")
        << "a cursor cannot add parameters of its own";
}

TEST (ProcessingHistoryPage, OnlyBoundedPagesAreUsed)
{
    juce::StringArray twenty, twentyOne;
    // Indices 0 to 19 fill the first list and index 20 goes to the second, which reaches 21 once
    // the first is appended to it.
    for (int i = 0; i < 21; ++i)
        (i < 20 ? twenty : twentyOne).add ("{}");
    twentyOne.addArray (twenty);

    const auto page = [] (const juce::StringArray& jobs, const juce::String& rest = {})
    { return juce::JSON::parse ("{\"jobs\": [" + jobs.joinIntoString (",") + "]" + rest + "}"); };
    // The bound is on the cursor's length: 2048 characters pass and 2049 do not.
    const auto cursor = [] (int length) { return ", \"next_cursor\": \"" + juce::String::repeatedString ("c", length) + "\""; };

    // The refused rows each break one rule while the rest of the reply stays acceptable, except
    // the last, whose body is no object at all.
    const std::tuple<const char*, int, juce::var, bool> cases[] = {
        { "twenty jobs", 200, page (twenty, cursor (2048)), true },
        { "empty, no cursor", 200, page ({}), true },
        { "twenty-one jobs", 200, page (twentyOne), false },
        { "cursor of 2049", 200, page ({}, cursor (2049)), false },
        { "status 204", 204, page ({}), false },
        { "jobs missing", 200, juce::JSON::parse (R"({"next_cursor": ""})"), false },
        { "jobs not an array", 200, juce::JSON::parse (R"({"jobs": {}})"), false },
        { "not an object", 200, juce::var(), false },
    };

    for (const auto& [what, status, body, usable] : cases)
        EXPECT_EQ (isUsableJobHistoryPage (status, body), usable) << what;
}

TEST (ProcessingHistoryPage, PagesFoldIntoTheClipStateJobHistory)
{
    WorkspaceClipState state;
    // The last three entries have no usable id and are skipped without spoiling the two good ones.
    // The final argument, false, means a first page.
    mergeJobHistoryPage (state, juce::JSON::parse (R"([
        {"id": "a", "state": "succeeded", "client_context": {"clip_id": "clip-1"}},
        {"id": "b", "state": "running"},
        {"state": "failed"}, {"id": ""}, "not a job"])"), false);
    EXPECT_EQ (idsAndClips (state), (juce::StringArray { "a:clip-1:succeeded", "b::running" }));

    // An older page adds its jobs; a job seen again is replaced where it stands.
    mergeJobHistoryPage (state, juce::JSON::parse (R"([
        {"id": "b", "state": "succeeded", "client_context": {"clip_id": "clip-2"}}, {"id": 7, "state": "queued"}])"), true);
    EXPECT_EQ (idsAndClips (state), (juce::StringArray { "a:clip-1:succeeded", "b:clip-2:succeeded", "7::queued" }));

    // The stored job came with the number 7 and this one with the text "7"; both must meet in one
    // entry, or the job would be listed twice.
    mergeJobHistoryPage (state, juce::JSON::parse (R"([{"id": "7", "state": "cancelled"}])"), true);
    EXPECT_EQ (idsAndClips (state), (juce::StringArray { "a:clip-1:succeeded", "b:clip-2:succeeded", "7::cancelled" }))
        << "a numeric id is compared as its text";

    // A fresh first page starts the history over.
    mergeJobHistoryPage (state, juce::JSON::parse (R"([{"id": "c", "state": "queued"}])"), false);
    EXPECT_EQ (idsAndClips (state), (juce::StringArray { "c::queued" }));
}
