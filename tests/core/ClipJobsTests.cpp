/*
 * Checks how jobs are tied to clips and how WorkspaceClipState keeps them. The first tests call
 * free functions on parsed JSON, which normalise id lists, decide whether a clip owns a job and
 * pass job ids from one clip's history to another. Most of the rest feed a WorkspaceClipState
 * through recordJob and mergeServiceJobs, then read it back through toJson or
 * toJsonWithLocalHistory. The order of calls matters in those tests, since recordJob puts a new
 * job at the front.
 */
#include "core/ClipJobs.h"
#include "core/JsonValues.h"
#include "core/WorkspaceClipState.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using test::json;
using test::oneLine;

namespace
{
// An empty clipId or createdAt leaves the member out altogether, which gives jobs that lack a clip
// or a date.
juce::var job (const juce::String& id, const juce::String& clipId, const juce::String& state = "succeeded",
               int revision = 0, const juce::String& createdAt = {})
{
    auto o = std::make_unique<juce::DynamicObject>();
    o->setProperty ("id", id);
    if (clipId.isNotEmpty())
        o->setProperty ("clipId", clipId);
    o->setProperty ("state", state);
    o->setProperty ("revision", revision);
    if (createdAt.isNotEmpty())
        o->setProperty ("created_at", createdAt);
    // Calling release hands the object to the var, which then owns it by reference count; the
    // unique_ptr would otherwise delete it on return.
    return juce::var (o.release());
}

// The ids of a document's jobs, in order.
juce::StringArray jobIdsOf (const juce::var& document)
{
    // The document's jobs must be an array: the pointer from getArray is followed unchecked, and
    // it is null for other types.
    juce::StringArray ids;
    for (const auto& j : *document["jobs"].getArray())
        ids.add (j["id"].toString());
    return ids;
}

// The page's clip object lists the merged, sorted jobs; the stored form the record's own.
juce::StringArray jobIds (const WorkspaceClipState& state) { return jobIdsOf (state.toJson()); }
juce::StringArray storedJobIds (const WorkspaceClipState& state) { return jobIdsOf (state.toJsonWithLocalHistory()); }

// Builds the array from values directly, so texts with real line breaks need no JSON escaping.
juce::var jobsArray (std::initializer_list<juce::var> jobs)
{
    return juce::Array<juce::var> (jobs);
}
} // namespace

TEST (ClipJobs, JobIdListKeepsValidTextsOnceInOrder)
{
    // These 128 characters take 256 bytes and are still kept, while 129 single-byte letters are
    // dropped, so the limit counts characters.
    const auto twoByte = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 128);
    const auto tooLong = juce::String::repeatedString ("a", 129);

    const struct
    {
        const char* what;
        juce::var input;
        juce::StringArray expected;
    } cases[] = {
        { "duplicates, empty, numbers", json (R"(["A", "A", "", 5, "B"])"), { "A", "B" } },
        { "not an array", json (R"({"0": "A"})"), {} },
        { "line breaks and length", jobsArray ({ juce::var (twoByte), juce::var (tooLong), juce::var ("a\nb"),
                                                  juce::var ("c\rd"), juce::var ("ok") }), { twoByte, "ok" } },
    };

    for (const auto& c : cases)
    {
        const auto list = normaliseJobIdList (c.input);
        // Input of the wrong type must give an empty array, not a void value; stopping here also
        // keeps the loop below from following a null pointer.
        ASSERT_TRUE (list.isArray()) << c.what;
        juce::StringArray got;
        for (const auto& v : *list.getArray())
            got.add (v.toString());
        EXPECT_EQ (got, c.expected) << c.what;
    }

    juce::Array<juce::var> many;
    for (int i = 0; i < 150; ++i)
    {
        many.add (juce::var (i)); // invalid elements do not count towards the cap
        many.add ("id" + juce::String (i));
    }
    // Half of the 300 elements are numbers. If those used up places, the list would end at id49;
    // with only valid ids counted it runs from id0 to id99.
    const auto capped = normaliseJobIdList (many);
    ASSERT_EQ (capped.size(), 100);
    EXPECT_EQ (capped[99].toString(), "id99");
}

TEST (ClipJobs, JobBelongsToItsClipOrToAnInheritedId)
{
    const auto inherited = json (R"(["j2", 7])");
    EXPECT_TRUE (jobBelongsToClip (job ("j1", "c1"), "c1", inherited));
    EXPECT_TRUE (jobBelongsToClip (job ("j2", "other"), "c1", inherited));
    EXPECT_FALSE (jobBelongsToClip (job ("7", "other"), "c1", inherited)) << "a number in the list is no id";
    EXPECT_FALSE (jobBelongsToClip (job ("j3", "other"), "c1", inherited));
    // A bare string is not taken as a list of one, even though it equals the job's id.
    EXPECT_FALSE (jobBelongsToClip (job ("j2", "other"), "c1", juce::var ("j2")));
    EXPECT_FALSE (jobBelongsToClip (job ("j1", ""), "", inherited)) << "an empty clip id owns nothing";
}

TEST (ClipJobs, InheritingPutsTheSourceClipsFinishedJobsFirst)
{
    auto workspace = json (R"({
        "inheritedHistoryJobs": ["X", "P"],
        "jobs": [
            {"id": "Q0", "clipId": "src", "state": "queued"},
            {"id": "P", "clipId": "src", "state": "succeeded"},
            {"id": "R", "clipId": "src", "state": "running"},
            {"id": "Q", "clipId": "src", "state": "failed"},
            {"id": "O", "clipId": "other", "state": "succeeded"},
            {"id": "C", "clipId": "src", "state": "cancelled"},
            {"id": "U", "clipId": "src", "state": "Queued"}
        ]})");

    inheritClipJobs (workspace, "src");
    // Jobs of src are taken in job list order, leaving out those queued or running. U stays
    // because states are compared with their case, and "Queued" is not "queued". P was already
    // inherited but appears once, now at the front, and X follows the new ids.
    EXPECT_EQ (oneLine (workspace["inheritedHistoryJobs"]), R"(["P", "Q", "C", "U", "X"])");
    EXPECT_EQ (workspace["jobs"].size(), 7) << "the job list is left alone";

    auto notAnObject = json ("[]");
    inheritClipJobs (notAnObject, "src");
    EXPECT_EQ (notAnObject.size(), 0);
}

TEST (ClipJobs, SourceResultJobsComeFromTheClipThatMadeTheFile)
{
    // The inherited text is spliced in ahead of jobs, so it must be empty or end with a comma.
    const auto make = [] (const char* inherited)
    {
        return json (juce::String (R"({)") + inherited + R"(
            "jobs": [{"id": "J1", "clipId": "producer", "state": "succeeded"}],
            "localResults": [
                {"jobId": "J1", "id": "producer", "resultPath": "/r/a.wav"},
                {"jobId": "J2", "id": "later", "resultPath": "/r/a.wav"}]})");
    };

    auto linked = make ("");
    inheritSourceResultJobs (linked, "derived", "/r/a.wav");
    // The path leads to producer through localResults, and J1 is that clip's finished job. J2 is
    // listed for the same path but is not in jobs, and it is not taken.
    EXPECT_EQ (oneLine (linked["inheritedHistoryJobs"]), R"(["J1"])");

    auto present = make (R"("inheritedHistoryJobs": null,)");
    inheritSourceResultJobs (present, "derived", "/r/a.wav");
    EXPECT_TRUE (present["inheritedHistoryJobs"].isVoid()) << "a present null blocks inheritance";

    // In turn: a path no result has, an empty path, and the clip that made the file, which does
    // not inherit from itself.
    for (auto [clipId, path] : { std::pair { "derived", "/r/none.wav" }, { "derived", "" }, { "producer", "/r/a.wav" } })
    {
        auto untouched = make ("");
        inheritSourceResultJobs (untouched, clipId, path);
        EXPECT_FALSE (untouched.hasProperty ("inheritedHistoryJobs")) << clipId << " " << path;
    }
}

TEST (ClipJobs, RecordingTakesTheClipFromTheClientContextFirst)
{
    WorkspaceClipState state;
    state.recordJob (json (R"({"id": "a", "clipId": "C1", "client_context": {"clip_id": "C2"}})"));
    state.recordJob (json (R"({"id": "b", "clipId": "C1"})"));
    state.recordJob (json (R"({"id": "c"})"));
    state.recordJob (json (R"({"id": "", "clipId": "C1"})"));
    state.recordJob (json (R"({"clipId": "C1"})"));
    state.recordJob (juce::var ("not a job"));
    auto uncopyable = json (R"({"id": "u"})");
    // An undefined value has no JSON form, so the job holding it is refused whole, not recorded
    // without that member.
    uncopyable.getDynamicObject()->setProperty ("x", juce::var::undefined());
    state.recordJob (uncopyable);

    // New jobs go to the front, so c, the last one accepted, is at index 0 and a is at index 2.
    const auto jobs = state.toJsonWithLocalHistory()["jobs"];
    ASSERT_EQ (jobs.size(), 3) << "jobs without an id, or that JSON cannot carry, are never recorded";
    EXPECT_EQ (jobs[0]["clipId"].toString(), state.clipId());
    EXPECT_EQ (jobs[1]["clipId"].toString(), "C1");
    EXPECT_EQ (jobs[2]["clipId"].toString(), "C2");
}

TEST (ClipJobs, RecordingIsRevisionAwareAndKeepsTheNewestHundred)
{
    WorkspaceClipState state;
    auto v3 = job ("j", "c", "running", 3);
    state.recordJob (v3);
    // A juce::var refers to its object, so this changes the very object that was passed to
    // recordJob.
    v3.getDynamicObject()->setProperty ("state", "changed by the caller");
    EXPECT_EQ (state.toJsonWithLocalHistory()["jobs"][0]["state"].toString(), "running") << "the record keeps a copy";

    state.recordJob (job ("j", "c", "succeeded", 2));
    EXPECT_EQ (state.toJsonWithLocalHistory()["jobs"][0]["state"].toString(), "running") << "an older revision is refused";

    state.recordJob (job ("j", "c", "succeeded", 3));
    EXPECT_EQ (state.toJsonWithLocalHistory()["jobs"][0]["state"].toString(), "succeeded") << "an equal revision replaces";

    // Text and fractional revisions are read as integers.
    state.recordJob (json (R"({"id": "j", "state": "failed", "revision": "2.9"})"));
    // The revision 2.9 is cut to 2, below the recorded 3, so the job is refused. Rounding would
    // give 3, an equal revision, and the state would become failed.
    EXPECT_EQ (state.toJsonWithLocalHistory()["jobs"][0]["state"].toString(), "succeeded");

    WorkspaceClipState full;
    for (int i = 1; i <= 101; ++i)
        full.recordJob (job ("j" + juce::String (i), "c"));

    const auto ids = storedJobIds (full);
    ASSERT_EQ (ids.size(), 100);
    EXPECT_EQ (ids[0], "j101");
    EXPECT_EQ (ids[99], "j2") << "the first recorded job fell off";

    full.recordJob (job ("j50", "c", "failed", 1));
    // With j101 at index 0, job number n sits at 101 - n, which puts j50 at 51. Moving an updated
    // job to the front would put it at 0.
    EXPECT_EQ (storedJobIds (full)[51], "j50") << "an update stays in place";
}

TEST (ClipJobs, PageJobsAreMergedWithServiceHistoryNewestFirst)
{
    WorkspaceClipState state;
    const auto id = state.clipId();
    state.recordJob (job ("old", id, "succeeded", 0, "2026-01-01T00:00:00Z"));
    state.recordJob (job ("undated", id));
    state.recordJob (job ("tie-b", id, "succeeded", 0, "2025-06-01T00:00:00Z"));
    state.recordJob (job ("tie-a", id, "succeeded", 0, "2025-06-01T00:00:00Z"));
    state.recordJob (job ("new", id, "succeeded", 5, "2026-01-02T00:00:00Z"));
    state.recordJob (job ("higher", id, "running", 4, "2024-01-01T00:00:00Z"));

    // Passing false marks a first page. The entries bring, in turn, a revision below the recorded
    // 5, one equal to the recorded 4, a job the record does not know, and two without a usable id,
    // which are left out.
    state.mergeServiceJobs (json (R"([
        {"id": "new", "state": "failed", "revision": 4, "created_at": "2026-01-02T00:00:00Z"},
        {"id": "higher", "state": "succeeded", "revision": 4, "created_at": "2024-01-01T00:00:00Z"},
        {"id": "svc", "state": "succeeded", "client_context": {"clip_id": "elsewhere"},
         "created_at": "2025-12-01T00:00:00Z"},
        {"id": "", "state": "succeeded"},
        "junk"])"), false);

    // Sorting goes by created_at, and a job without a date comes last, although undated was
    // recorded after old.
    EXPECT_EQ (jobIds (state), juce::StringArray ({ "new", "old", "svc", "tie-a", "tie-b", "higher", "undated" }));

    const auto jobs = state.toJson()["jobs"];
    EXPECT_EQ (jobs[0]["state"].toString(), "succeeded") << "a lower service revision leaves the recorded job";
    EXPECT_EQ (jobs[5]["state"].toString(), "succeeded") << "an equal service revision takes its place";
    EXPECT_EQ (jobs[5]["clipId"].toString(), id) << "keeping the recorded clip id";
    EXPECT_EQ (jobs[2]["clipId"].toString(), "elsewhere");

    // This list runs from the last recorded job to the first whatever the dates, and svc, known
    // only from the service, is not in it.
    EXPECT_EQ (storedJobIds (state), juce::StringArray ({ "higher", "new", "tie-a", "tie-b", "undated", "old" }))
        << "the stored form keeps the record's own list";

    // Later pages add to the history; a first page starts it over.
    state.mergeServiceJobs (json (R"([{"id": "svc2", "created_at": "2030-01-01T00:00:00Z"}])"), true);
    EXPECT_EQ (jobIds (state)[0], "svc2");
    EXPECT_TRUE (jobIds (state).contains ("svc"));
    // An empty first page still starts the history over, so the service jobs of both earlier pages
    // go.
    state.mergeServiceJobs (json ("[]"), false);
    EXPECT_FALSE (jobIds (state).contains ("svc"));
    EXPECT_FALSE (jobIds (state).contains ("svc2"));
}

TEST (ClipJobs, LatestSucceededVoiceAndResultSettingsFollowTheFrontJob)
{
    WorkspaceClipState state;
    const auto id = state.clipId();
    EXPECT_EQ (state.latestSucceededVoice(), "");
    EXPECT_TRUE (state.currentResultSettings().isVoid());

    state.recordJob (json (R"({"id": "other", "clipId": "someone", "state": "succeeded", "voice": "X"})"));
    EXPECT_EQ (state.latestSucceededVoice(), "") << "another clip's jobs do not count";

    // Recorded B then A, so A is at the front.
    state.recordJob (json (R"({"id": "b", "clipId": ")" + id + R"(", "state": "succeeded",
                               "settings": {"voice": "B", "marker": "b"}})"));
    state.recordJob (json (R"({"id": "a", "clipId": ")" + id + R"(", "state": "succeeded",
                               "settings": {"voice": "A", "marker": "a"}})"));
    state.recordJob (json (R"({"id": "r", "clipId": ")" + id + R"(", "state": "running",
                               "settings": {"voice": "R"}})"));
    // The front job r is still running, so it is passed over for a, the newest succeeded one,
    // whose settings supply the voice.
    EXPECT_EQ (state.latestSucceededVoice(), "A");
    EXPECT_EQ (state.currentResultSettings()["marker"].toString(), "a");

    state.recordJob (json (R"({"id": "v", "clipId": ")" + id + R"(", "state": "succeeded", "voice": "Own"})"));
    // This job has no settings, so its own voice member is used, ahead of the settings of the
    // older job a.
    EXPECT_EQ (state.latestSucceededVoice(), "Own") << "the job's own voice is the last fallback";

    // Settings given directly win over those of the recorded jobs, for both queries.
    state.setResultSettings (json (R"({"voice": "Adopted"})"));
    EXPECT_EQ (state.latestSucceededVoice(), "Adopted");
    EXPECT_EQ (state.currentResultSettings()["voice"].toString(), "Adopted");
}

TEST (ClipJobs, OwnershipUsesTheRecordsClipAndInheritedIds)
{
    WorkspaceClipState state;
    state.restore (json (R"({"clipId": "c1", "inheritedHistoryJobs": ["j9"]})"));
    EXPECT_TRUE (state.ownsJob (job ("j1", "c1")));
    // Clip c0 made both j9 and j2, but only j9 is in the inherited list.
    EXPECT_TRUE (state.ownsJob (job ("j9", "c0")));
    EXPECT_FALSE (state.ownsJob (job ("j2", "c0")));
}
