/*
 * Exercises the lists of clips and job results that WorkspaceClipState remembers, and how
 * resolveJobResult answers from them. Jobs enter through restore, clips and results through the
 * remember calls, and the tests read them back through the find calls or the stored JSON. To
 * resolve a job, the state prefers a remembered result; failing that, it describes the job's clip
 * with the job's settings applied. That clip keeps its result fields only while the job is its
 * current result, so most tests check whether resultPath is empty.
 */
#include "core/JsonValues.h"
#include "core/WorkspaceClipState.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using test::json;

namespace
{
// Keeps the list's order, which the tests rely on, and gives an empty array when the value is not
// a list.
juce::StringArray idsOf (const juce::var& list, const char* key)
{
    juce::StringArray ids;
    if (auto* a = list.getArray())
        for (const auto& e : *a)
            ids.add (e[key].toString());
    return ids;
}

// The record's stored lists, as the stored form writes them.
juce::var stored (const WorkspaceClipState& state, const char* list)
{
    return state.toJsonWithLocalHistory()[list];
}

// A record bound to clip "c1" whose clip entry holds the result of job "j2".
struct ResolveFixture
{
    ResolveFixture()
    {
        // The jobs are listed newest first. Each one other than "j2" misses being the current
        // result of "c1" for its own reason: "j3" is still running, "jp" is a preview, "j1" is
        // older, and "jx" belongs to another clip.
        state.restore (json (R"({"clipId": "c1", "jobs": [
            {"id": "j3", "clipId": "c1", "state": "running", "settings": {"voice": "V", "transpose": 2}},
            {"id": "jp", "clipId": "c1", "state": "succeeded", "preview": true, "settings": {"voice": "V", "transpose": 2}},
            {"id": "j2", "clipId": "c1", "state": "succeeded", "revision": 1,
             "settings": {"voice": "V", "nativeVoice": "V - Tube", "transpose": 2, "timing": 20, "cps": 7,
                          "cleanup": {"breath_reduction_db": 6}}},
            {"id": "j1", "clipId": "c1", "state": "succeeded", "settings": {"voice": "V", "transpose": 2}},
            {"id": "jx", "clipId": "elsewhere", "state": "succeeded", "settings": {"voice": "V"}}]})"));

        // These settings describe the same result as those of "j2" but are written differently:
        // transpose is text, timing a double, and the voice stands under "voice" instead of
        // "nativeVoice". The cps of 3 differs from the job's 7 so that a test can see which one
        // wins.
        state.rememberLocalClip (json (R"({"id": "c1", "resultPath": "/r/c1.wav", "resultVoice": "V - Tube",
            "cps": 3, "resultRecovery": {"resultPath": "/r/c1.wav"},
            "resultSettings": {"voice": "V - Tube", "transpose": "2", "timing": 20.0,
                               "cleanup": {"breath_reduction_db": 6}}})"));
    }

    WorkspaceClipState state;
};
} // namespace

TEST (LocalClipsAndResults, ListsKeepTheNewestHundredAndMatchByTheirKey)
{
    WorkspaceClipState state;
    // New entries go to the front, so after this loop the list reads B, A.
    for (auto* id : { "A", "B" })
        state.rememberLocalClip (json (juce::String (R"({"id": ")") + id + R"(", "n": 1})"));
    // An id already known is overwritten where it stands; A does not move ahead of B.
    state.rememberLocalClip (json (R"({"id": "A", "n": 2})"));
    // A clip with a missing or empty id could never be found again, and is not stored.
    state.rememberLocalClip (json (R"({"resultPath": "/no/id.wav"})"));
    state.rememberLocalClip (json (R"({"id": ""})"));

    EXPECT_EQ (idsOf (stored (state, "localClips"), "id"), juce::StringArray ({ "B", "A" })) << "replaced in place";
    EXPECT_EQ (static_cast<int> (state.findLocalClip ("A")["n"]), 2);

    state.rememberLocalResult (json (R"({"jobId": "J", "n": 1})"));
    // Results follow the opposite rule to clips: a second one for the same job is ignored.
    state.rememberLocalResult (json (R"({"jobId": "J", "n": 2})"));
    state.rememberLocalResult (json (R"({"jobId": ""})"));
    state.rememberLocalResult (juce::var ("J"));
    EXPECT_EQ (stored (state, "localResults").size(), 1);
    EXPECT_EQ (static_cast<int> (state.findLocalResult ("J")["n"]), 1) << "the first result of a job stays";
    EXPECT_TRUE (state.findLocalResult ("K").isVoid());

    auto copy = state.findLocalClip ("A");
    // Changing the returned object must not reach the stored entry, so a caller has to remember a
    // changed clip again for the change to count.
    copy.getDynamicObject()->setProperty ("n", 99);
    EXPECT_EQ (static_cast<int> (state.findLocalClip ("A")["n"]), 2) << "handed out as a copy";

    // The clips now number 103 with A and B, the results 102 with J. Cutting each list to 100 from
    // the old end leaves entries 100 down to 1, so number 0 and the earlier ones are gone.
    for (int i = 0; i < 101; ++i)
    {
        state.rememberLocalClip (json (R"({"id": "clip)" + juce::String (i) + R"("})"));
        state.rememberLocalResult (json (R"({"jobId": "job)" + juce::String (i) + R"("})"));
    }

    const auto clips = idsOf (stored (state, "localClips"), "id");
    const auto results = idsOf (stored (state, "localResults"), "jobId");
    ASSERT_EQ (clips.size(), 100);
    ASSERT_EQ (results.size(), 100);
    EXPECT_EQ (clips[0], "clip100");
    EXPECT_EQ (clips[99], "clip1");
    EXPECT_EQ (results[99], "job1");
}

TEST (LocalClipsAndResults, MovedResultFilesAreRepointedEverywhere)
{
    WorkspaceClipState state;
    state.rememberLocalResult (json (R"({"jobId": "J", "resultPath": "P", "resultRecovery": {"resultPath": "P"}})"));
    state.rememberLocalResult (json (R"({"jobId": "K", "resultPath": "P", "resultRecovery": {"resultPath": "P"}})"));
    state.rememberLocalClip (json (R"({"id": "c1", "resultPath": "P", "resultRecovery": {"resultPath": "P"}})"));
    // A recovery value that is not an object must pass through the repointing without trouble.
    state.rememberLocalClip (json (R"({"id": "c2", "resultPath": "Q", "resultRecovery": "not an object"})"));

    EXPECT_EQ (state.findJobIdForResultPath ("P"), "K") << "the newest entry first";
    // An empty path matches no entry, so a result without a file is never found by accident.
    EXPECT_EQ (state.findJobIdForResultPath (""), "");

    // The arguments are the job, the old path and the new path. Results are matched by job and
    // clips by the old path, which is why K keeps "P" while "c1" moves to "N". The copy of the
    // path inside resultRecovery has to move along with the outer one.
    state.setResultPath ("J", "P", "N");

    EXPECT_EQ (state.findLocalResult ("J")["resultPath"].toString(), "N");
    EXPECT_EQ (state.findLocalResult ("J")["resultRecovery"]["resultPath"].toString(), "N");
    EXPECT_EQ (state.findLocalResult ("K")["resultPath"].toString(), "P") << "another job's result stays";
    EXPECT_EQ (state.findLocalClip ("c1")["resultPath"].toString(), "N") << "any clip pointing at the file moves";
    EXPECT_EQ (state.findLocalClip ("c1")["resultRecovery"]["resultPath"].toString(), "N");
    EXPECT_EQ (state.findLocalClip ("c2")["resultPath"].toString(), "Q");
    EXPECT_EQ (state.findJobIdForResultPath ("N"), "J");
}

TEST (LocalClipsAndResults, ALocalResultWinsOverEverything)
{
    ResolveFixture f;
    f.state.rememberLocalResult (json (R"({"jobId": "j1", "resultPath": "/r/j1.wav"})"));
    // The empty job list leaves the remembered result as the only possible source of an answer.
    const auto result = f.state.resolveJobResult ("j1", {}, json ("[]"));
    // Comparing the whole text shows that the entry comes back as stored, with no clip or settings
    // fields mixed in.
    EXPECT_EQ (juce::JSON::toString (result), juce::JSON::toString (json (R"({"jobId": "j1", "resultPath": "/r/j1.wav"})")));
}

TEST (LocalClipsAndResults, OnlyTheNewestMatchingJobIsTheClipsCurrentResult)
{
    const struct
    {
        const char* jobId;
        bool current;
    } cases[] = {
        { "j2", true },  // newest succeeded non-preview job, settings match
        { "j1", false }, // an older succeeded job
        { "jp", false }, // a preview
        { "j3", false }, // still running
    };

    for (const auto& c : cases)
    {
        // Each case starts from a fresh state, so no case can affect the next.
        ResolveFixture f;
        const auto clip = f.state.resolveJobResult (c.jobId, {});
        ASSERT_TRUE (clip.isObject()) << c.jobId;
        // A job that is not current still resolves to its clip, but without the result, so callers
        // must expect an empty resultPath.
        EXPECT_EQ (clip["resultPath"].toString(), c.current ? "/r/c1.wav" : "") << c.jobId;
        EXPECT_EQ (clip.hasProperty ("resultVoice"), c.current) << c.jobId;
        EXPECT_EQ (clip.hasProperty ("resultSettings"), c.current) << c.jobId;
        // The transpose comes from the job's settings whether or not the job is current.
        EXPECT_EQ (static_cast<int> (clip["transpose"]), 2) << c.jobId;
    }

    ResolveFixture f;
    const auto current = f.state.resolveJobResult ("j2", {});
    // The job has both "voice" and "nativeVoice"; the native one becomes the clip's voice.
    EXPECT_EQ (current["voice"].toString(), "V - Tube");
    // The job's 7 replaces the clip's own 3.
    EXPECT_EQ (static_cast<int> (current["cps"]), 7);
    EXPECT_EQ (static_cast<int> (current["timing"]), 20);
    EXPECT_TRUE (static_cast<bool> (current["configured"]));
    // Neither the job nor the clip names a detector, so this value is a default filled in while
    // resolving.
    EXPECT_EQ (current["cleanup"]["breath_detector"].toString(), "heuristic");
    // The member must be present and null; checking for void alone would also pass if it were
    // missing.
    EXPECT_TRUE (current.hasProperty ("modelReference") && current["modelReference"].isVoid());
    EXPECT_EQ (f.state.findLocalClip ("c1")["resultPath"].toString(), "/r/c1.wav") << "the stored entry is untouched";
}

TEST (LocalClipsAndResults, ASettingsMismatchMakesTheNewestJobNoCurrentResult)
{
    // Each row replaces the clip's result settings and compares them with "j2": voice "V - Tube",
    // transpose 2, timing 20. Numbers match by value, so "2.0" equals 2, and "key" may stand in
    // for transpose. Timing is not rounded, so 20.5 fails, and a quality given on one side only is
    // a mismatch.
    const struct
    {
        const char* what;
        const char* resultSettings;
        bool current;
    } cases[] = {
        { "transpose as text, timing as a double", R"({"voice": "V - Tube", "transpose": "2.0", "timing": 20, "cleanup": {"breath_reduction_db": 6}})", true },
        { "transpose through key", R"({"nativeVoice": "V - Tube", "key": 2, "timing": "20", "cleanup": {"breath_reduction_db": 6}})", true },
        { "timing 20.5", R"({"voice": "V - Tube", "transpose": 2, "timing": 20.5, "cleanup": {"breath_reduction_db": 6}})", false },
        { "another voice", R"({"voice": "V", "transpose": 2, "timing": 20, "cleanup": {"breath_reduction_db": 6}})", false },
        { "other cleanup", R"({"voice": "V - Tube", "transpose": 2, "timing": 20, "cleanup": {"breath_reduction_db": 7}})", false },
        { "other quality", R"({"voice": "V - Tube", "transpose": 2, "timing": 20, "cleanup": {"breath_reduction_db": 6}, "quality": "hq"})", false },
        { "no result settings", "null", false },
    };

    for (const auto& c : cases)
    {
        ResolveFixture f;
        auto clip = f.state.findLocalClip ("c1");
        clip.getDynamicObject()->setProperty ("resultSettings", json (c.resultSettings));
        // The lookup gave a copy, so the change takes effect only once the clip is remembered
        // again under the same id.
        f.state.rememberLocalClip (clip);
        EXPECT_EQ (f.state.resolveJobResult ("j2", {})["resultPath"].toString().isNotEmpty(), c.current) << c.what;
    }
}

TEST (LocalClipsAndResults, TheJobsClipIsTheRememberedOneOrTheCallersCurrentClip)
{
    ResolveFixture f;
    EXPECT_TRUE (f.state.resolveJobResult ("jx", {}).isVoid()) << "a clip neither remembered nor current";
    EXPECT_TRUE (f.state.resolveJobResult ("unknown", {}).isVoid());

    // The id equals the clipId of "jx", which lets the caller's clip stand in for one that was
    // never remembered.
    const auto current = json (R"({"id": "elsewhere", "cps": 9, "resultPath": "/r/x.wav"})");
    const auto clip = f.state.resolveJobResult ("jx", current);
    ASSERT_TRUE (clip.isObject());
    EXPECT_EQ (static_cast<int> (clip["cps"]), 9) << "settings without cps leave the clip's own";
    EXPECT_EQ (clip["resultPath"].toString(), "") << "no result settings to match";
    EXPECT_EQ (current["resultPath"].toString(), "/r/x.wav") << "the caller's description is not changed";

    // The caller's list is used as it is, in its own order.
    const auto listed = f.state.resolveJobResult ("j1", {}, json (R"([
        {"id": "j1", "clipId": "c1", "state": "succeeded", "settings": {"nativeVoice": "V - Tube", "transpose": 2,
         "timing": 20, "cleanup": {"breath_reduction_db": 6}}}])"));
    EXPECT_EQ (listed["resultPath"].toString(), "/r/c1.wav");
    // An empty list is still a list: the record's own "j2" is not consulted.
    EXPECT_TRUE (f.state.resolveJobResult ("j2", {}, json ("[]")).isVoid());
}

TEST (LocalClipsAndResults, MissingVoiceAndTransposeTakeTheirDefaults)
{
    // The voice is compared as JSON text because null and an empty string would look the same
    // through toString. Transpose is taken from "transpose" first, then "key", then 0, so key 5
    // with transpose -1 gives -1.
    const struct
    {
        const char* settings;
        const char* voiceJson;
        bool configured;
        int transpose;
    } cases[] = {
        { R"({"voice": "V"})", "\"V\"", true, 0 },
        { R"({})", "null", false, 0 },
        { R"({"key": 5})", "null", false, 5 },
        { R"({"key": 5, "transpose": -1})", "null", false, -1 },
    };

    for (const auto& c : cases)
    {
        WorkspaceClipState state;
        state.restore (json (R"({"clipId": "c", "jobs": [{"id": "j", "clipId": "c", "state": "failed", "settings": )"
                              + juce::String (c.settings) + "}]}"));
        // The clip "c" was never remembered, so the caller's bare description supplies it.
        const auto clip = state.resolveJobResult ("j", json (R"({"id": "c"})"));
        EXPECT_EQ (juce::JSON::toString (clip["voice"]), c.voiceJson) << c.settings;
        EXPECT_EQ (static_cast<bool> (clip["configured"]), c.configured) << c.settings;
        EXPECT_EQ (static_cast<int> (clip["transpose"]), c.transpose) << c.settings;
        EXPECT_EQ (static_cast<int> (clip["timing"]), 0) << c.settings;
    }
}
