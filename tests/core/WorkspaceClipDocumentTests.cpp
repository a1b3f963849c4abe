/*
 * Follows one clip's record through its JSON forms and the sanitiser that guards what goes into
 * them. The record has a plain form for current use, a form with local history for storage, and a
 * selection snapshot that can move to another record; restore, restoreSelection and
 * applyClipDescriptor read these back with different rules on what is replaced, kept or cleared.
 * Most tests start from one full stored form and compare member names in order. The last two feed
 * the sanitiser documents that are too large, too deep or of the wrong type and check its limits
 * on the result.
 */
#include "core/JsonValues.h"
#include "core/WorkspaceClipState.h"
#include "core/WorkspaceDocumentSanitiser.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;
using test::json;
using test::memberNames;
using test::objectOf;
using test::oneLine;

namespace
{
const char* const referenceId = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";

// A stored form that sets every member the record keeps.
juce::String fullStoredForm()
{
    // Job j1 is listed first but is older than j2, so stored order and newest-first order can be
    // told apart. REF stands for the reference id and is replaced before the text is parsed.
    return juce::String (R"({
        "clipId": "clip-1", "inheritedHistoryJobs": ["a", "b"], "resultJobId": "j2",
        "harmonyStack": {"scale": "Dmaj", "parts": [{"interval": 3, "takes": 1}], "width": 0.5},
        "cleanup": {"breath_reduction_db": 12}, "sourceCleanup": {"denoise": true},
        "processingMode": "enhance", "recordedVocalQuote": {"credits_per_second": 4, "revision": 3},
        "quality": "hq", "qualityQuote": {"mode": "enhance", "additional_credits_per_second": 2, "rate_revision": 1},
        "group": {"mode": "doubles", "count": 2, "takes_per_singer": 1, "seed": 7, "timing_ms": 10,
                  "pitch_cents": 5, "breath_reduction_db": 0, "deess_db": 0},
        "clone": {"id": "REF", "name": "Ref", "duration": 4.5},
        "modelReference": {"id": 9, "revision": 3},
        "jobs": [
            {"id": "j1", "clipId": "clip-1", "state": "succeeded", "created_at": "2024-01-01T00:00:00Z"},
            {"id": "j2", "clipId": "clip-1", "state": "succeeded", "created_at": "2026-01-01T00:00:00Z"}],
        "presentation": {"clipId": "clip-1", "panelOpen": true, "wizard": {"key": "clip-1|a", "step": 2}},
        "configured": true, "resultVoice": "V", "resultSettings": {"voice": "V"},
        "localClips": [{"id": "clip-1", "resultPath": "/r/1.wav"}],
        "localResults": [{"jobId": "j2", "resultPath": "/r/1.wav"}]})").replace ("REF", referenceId);
}

// What the sanitiser promises of its output, checked all the way down.
void expectWithinCaps (const juce::var& v, int depth = 0)
{
    // The sanitiser turns an object at level 7 into null, so level 7 is the deepest a value can
    // sit. The assertion also ends the recursion on this branch, as it returns from the current
    // call.
    ASSERT_LT (depth, 8);
    if (auto* o = v.getDynamicObject())
    {
        for (const auto& p : o->getProperties())
            expectWithinCaps (p.value, depth + 1);
    }
    else if (auto* a = v.getArray())
    {
        EXPECT_LE (a->size(), 100);
        for (const auto& e : *a)
            expectWithinCaps (e, depth + 1);
    }
    else if (v.isString())
    {
        EXPECT_LE (v.toString().length(), 2048);
    }
    else if (v.isDouble())
    {
        EXPECT_TRUE (std::isfinite (static_cast<double> (v)));
    }
    else
    {
        // Whatever is left must have a plain JSON form; binary data, for example, fails here.
        EXPECT_TRUE (v.isVoid() || v.isBool() || v.isInt() || v.isInt64());
    }
}
} // namespace

TEST (WorkspaceClipDocument, AFreshRecordWritesOnlyItsFixedMembers)
{
    WorkspaceClipState state;
    const auto doc = state.toJson();
    // The presentation is null and the result id is empty, yet both are written: these members are
    // present whatever their value.
    EXPECT_EQ (memberNames (doc), juce::StringArray ({ "clipId", "inheritedHistoryJobs", "resultJobId", "jobs",
                                                  "presentation", "configured" }));
    EXPECT_EQ (doc["inheritedHistoryJobs"].size(), 0);
    EXPECT_TRUE (doc["resultJobId"].isString());
    EXPECT_TRUE (doc["presentation"].isVoid());
    EXPECT_TRUE (doc["configured"].isBool() && ! static_cast<bool> (doc["configured"]));
}

TEST (WorkspaceClipDocument, MembersAreWrittenInOrderAndOnlyWhenSet)
{
    WorkspaceClipState state;
    state.restore (json (fullStoredForm()));
    // Passing true keeps the setup and notes which clip it came from in preserveSetupFromClipId.
    // The jobs stay as well, but the recorded vocal quote and the result's voice and settings go.
    state.resetForNewClip (true);

    EXPECT_EQ (memberNames (state.toJson()),
               juce::StringArray ({ "clipId", "inheritedHistoryJobs", "resultJobId", "preserveSetupFromClipId",
                                    "harmonyStack", "cleanup", "sourceCleanup", "processingMode", "quality",
                                    "qualityQuote", "group", "clone", "modelReference", "jobs", "presentation",
                                    "configured" }))
        << "the quote went with the reset";

    // Restoring a selection replaces the setup. The text has no quality, so the "hq" kept by the
    // reset falls back to standard.
    state.restoreSelection (json (R"({"processingMode": "enhance",
        "recordedVocalQuote": {"credits_per_second": 4, "revision": 3}, "configured": true})"));
    const auto doc = state.toJson();
    EXPECT_TRUE (doc.hasProperty ("recordedVocalQuote"));
    EXPECT_FALSE (doc.hasProperty ("quality")) << "standard quality writes neither member";
    EXPECT_FALSE (doc.hasProperty ("qualityQuote"));

    state.setProcessingMode ("");
    EXPECT_FALSE (state.toJson().hasProperty ("recordedVocalQuote")) << "a quote without a mode is not written";
}

TEST (WorkspaceClipDocument, StoredFormRoundTripsThroughAFreshRecord)
{
    WorkspaceClipState first;
    first.restore (json (fullStoredForm()));
    // This job is newer than both stored ones, so it comes first in the merged list but must not
    // reach the saved form.
    first.mergeServiceJobs (json (R"([{"id": "svc", "created_at": "2030-01-01T00:00:00Z"}])"), false);
    // Gives the record a waiting activity, to show that it is neither saved nor left over after a
    // restore.
    first.setPendingReplacement ("x", {}, false, "n", "job", {});

    const auto saved = first.toJsonWithLocalHistory();
    EXPECT_EQ (memberNames (saved).joinIntoString (","),
               "clipId,inheritedHistoryJobs,resultJobId,harmonyStack,cleanup,sourceCleanup,processingMode,"
               "recordedVocalQuote,quality,qualityQuote,group,clone,modelReference,jobs,presentation,configured,"
               "resultVoice,resultSettings,localClips,localResults");
    EXPECT_EQ (saved["jobs"].size(), 2) << "the service history is never stored";
    EXPECT_EQ (saved["jobs"][0]["id"].toString(), "j1") << "the record's own order, not sorted";
    // The plain form merges both histories and sorts by creation time, newest first: 2030, then
    // 2026.
    EXPECT_EQ (first.toJson()["jobs"][0]["id"].toString(), "svc");
    EXPECT_EQ (first.toJson()["jobs"][1]["id"].toString(), "j2");

    WorkspaceClipState second;
    // Going through text makes sure the second record shares no objects with the first.
    second.restore (juce::JSON::parse (oneLine (saved)));
    EXPECT_EQ (oneLine (second.toJsonWithLocalHistory()), oneLine (saved));
    EXPECT_EQ (second.clipId(), "clip-1");
    EXPECT_TRUE (second.currentActivity().isVoid());

    first.restore (saved);
    EXPECT_TRUE (first.currentActivity().isVoid()) << "restoring clears a waiting replacement";
}

TEST (WorkspaceClipDocument, RestoreKeepsCapsAndCancelsRunningPreviews)
{
    juce::Array<juce::var> jobs;
    // Of these three, only the preview that was running is changed to cancelled. A running job
    // that is no preview and a queued preview keep their state.
    jobs.add (json (R"({"id": "p", "preview": true, "state": "running"})"));
    jobs.add (json (R"({"id": "r", "preview": false, "state": "running"})"));
    jobs.add (json (R"({"id": "q", "preview": true, "state": "queued"})"));
    for (int i = 0; i < 150; ++i)
    {
        // Each valid job is paired with one that lacks an id, so a cap applied before filtering
        // would leave too few.
        jobs.add (json (R"({"state": "succeeded"})"));
        jobs.add (json (R"({"id": "j)" + juce::String (i) + R"("})"));
    }

    WorkspaceClipState state;
    state.restore (objectOf ({ { "clipId", "" }, { "jobs", jobs }, { "resultSettings", "text" }, { "resultVoice", 3 } }));

    EXPECT_EQ (state.clipId().length(), 32) << "an empty stored id gives a fresh one";
    const auto stored = state.toJsonWithLocalHistory();
    ASSERT_EQ (stored["jobs"].size(), 100) << "entries without an id do not count";
    EXPECT_EQ (stored["jobs"][0]["state"].toString(), "cancelled");
    EXPECT_EQ (stored["jobs"][1]["state"].toString(), "running");
    EXPECT_EQ (stored["jobs"][2]["state"].toString(), "queued");
    // Three named jobs plus j0 to j96 make 100, so the rest is cut from the end.
    EXPECT_EQ (stored["jobs"][99]["id"].toString(), "j96");
    EXPECT_FALSE (stored.hasProperty ("resultSettings")) << "only an object or array is kept";
    // The voice is kept whatever its type, unlike the settings.
    EXPECT_EQ (static_cast<int> (stored["resultVoice"]), 3);

    state.restore (juce::var ("not an object"));
    const auto empty = state.toJsonWithLocalHistory();
    // Restoring from something that is no object empties the record and leaves the configured flag
    // unset, so it is not written. A fresh record differs: it writes false.
    EXPECT_EQ (memberNames (empty).joinIntoString (","), "clipId,inheritedHistoryJobs,resultJobId,jobs,presentation,localClips,localResults");
    // With the flag unset, the argument is returned as the fallback.
    EXPECT_TRUE (state.isConfigured (true));
}

TEST (WorkspaceClipDocument, SelectionSnapshotRestoresIntoAnotherRecord)
{
    WorkspaceClipState first;
    first.restore (json (fullStoredForm()));
    const auto snapshot = first.selectionJson();

    // A snapshot names each setup member even when it is unset, such as the choir here, so that
    // restoring it can clear what the other record had.
    EXPECT_EQ (memberNames (snapshot).joinIntoString (","),
               "configured,modelReference,clone,choir,group,harmonyStack,cleanup,sourceCleanup,processingMode,"
               "recordedVocalQuote,quality,qualityQuote,presentation");
    // Only these four presentation members travel with a selection; the clip id stays behind.
    EXPECT_EQ (memberNames (snapshot["presentation"]).joinIntoString (","), "pendingVoice,wizard,panelSession,panelOpen");
    EXPECT_TRUE (snapshot["choir"].isVoid());

    WorkspaceClipState second;
    // The view is not among the members that travel, so it shows whether the restore merges or
    // replaces.
    second.setPresentation (objectOf ({ { "clipId", second.clipId() }, { "view", "library" } }));
    second.restoreSelection (juce::JSON::parse (oneLine (snapshot)));

    auto withoutPresentation = [] (juce::var v)
    {
        // Copying a var shares its object, so this also takes the member out of snapshot. The
        // restore above therefore has to come first.
        v.getDynamicObject()->removeProperty ("presentation");
        return oneLine (v);
    };
    EXPECT_EQ (withoutPresentation (second.selectionJson()), withoutPresentation (snapshot));

    const auto p = second.presentation();
    EXPECT_EQ (p["clipId"].toString(), second.clipId()) << "the presentation belongs to this record";
    EXPECT_EQ (p["view"].toString(), "library") << "merged, not replaced";
    // The key still names the first clip, as the wizard's content is carried over as it stands.
    EXPECT_EQ (p["wizard"]["key"].toString(), "clip-1|a");
    EXPECT_TRUE (static_cast<bool> (p["panelOpen"]));
}

TEST (WorkspaceClipDocument, SelectionRestoreNormalisesTheProcessingMode)
{
    // Only the two known modes survive, spelled exactly; anything else becomes empty. Naming
    // std::pair once fixes the type for the other entries in the list.
    for (auto [given, stored] : { std::pair { "enhance", "enhance" }, { "clean_only", "clean_only" },
                                  { "Enhance", "" }, { "anything", "" } })
    {
        WorkspaceClipState state;
        state.restoreSelection (objectOf ({ { "processingMode", given } }));
        EXPECT_EQ (state.processingMode(), stored) << given;
    }
}

TEST (WorkspaceClipDocument, AClipDescriptorLoadsIdentityAndSetup)
{
    WorkspaceClipState state;
    state.restore (json (fullStoredForm()));
    // The record now holds a kept setup and a note of its source clip, so the descriptor has
    // something to clear.
    state.resetForNewClip (true);

    // The descriptor is the full truth for identity and setup: what it lacks is cleared, not kept.
    // The history list holds a duplicate and a number to be filtered out, and the model reference
    // has an invalid id.
    state.applyClipDescriptor (json (juce::String (R"({
        "id": "clip-7", "inheritedHistoryJobs": ["x", "x", 3], "resultVoice": "W",
        "processingMode": "clean_only", "sourceCleanup": {"dereverb": true},
        "clone": {"id": "REF", "name": "Other", "duration": 3}, "resultSettings": [1],
        "modelReference": {"id": -1, "revision": 1}, "unknown": 1})").replace ("REF", referenceId)));

    const auto doc = state.toJson();
    EXPECT_EQ (doc["clipId"].toString(), "clip-7");
    EXPECT_FALSE (doc.hasProperty ("preserveSetupFromClipId"));
    EXPECT_EQ (oneLine (doc["inheritedHistoryJobs"]), oneLine (json (R"(["x"])")));
    EXPECT_EQ (doc["resultJobId"].toString(), "");
    EXPECT_EQ (doc["processingMode"].toString(), "clean_only");
    EXPECT_EQ (doc["clone"]["name"].toString(), "Other");
    EXPECT_FALSE (doc.hasProperty ("modelReference")) << "an invalid reference clears it";
    EXPECT_FALSE (doc.hasProperty ("harmonyStack")) << "what the descriptor lacks is cleared";
    // Here the fallback of true is not used, since loading a descriptor sets the flag even when
    // the member is missing.
    EXPECT_FALSE (state.isConfigured (true)) << "a missing flag reads false";
    EXPECT_EQ (juce::JSON::toString (doc["resultSettings"], true), "[1]");
    EXPECT_EQ (doc["jobs"].size(), 2) << "jobs are not touched";
    // The voice arrives with the descriptor although no result job is set.
    EXPECT_EQ (state.resultSummary()["resultVoice"].toString(), "W");
}

TEST (WorkspaceClipDocument, SanitiserKeepsAllowedMembersWithinItsCaps)
{
    juce::Array<juce::var> numbers;
    for (int i = 0; i < 150; ++i)
        numbers.add (i);

    // Eight objects, each holding the next under an allowed name.
    juce::var nested = objectOf ({ { "view", "bottom" } });
    for (int i = 0; i < 7; ++i)
        nested = objectOf ({ { "draft", nested } });

    // Unknown names are dropped, while an allowed name with an unusable value stays with null. A
    // cleanup found below another member is normalised too and gains its missing defaults. A choir
    // object that is no valid choir is still filtered member by member.
    const struct
    {
        const char* what;
        juce::var input;
        const char* expected;
    } cases[] = {
        { "allowed and unknown members", objectOf ({ { "panelOpen", true }, { "secret", "x" } }), R"({"panelOpen": true})" },
        { "a choir that is text", objectOf ({ { "choir", "mixed" } }), R"({"choir": "mixed"})" },
        { "an invalid choir object is sanitised", objectOf ({ { "choir", objectOf ({ { "preset", "x" }, { "bad", 1 } }) } }),
          R"({"choir": {"preset": "x"}})" },
        { "an invalid model reference is null", objectOf ({ { "modelReference", "anything" } }), R"({"modelReference": null})" },
        { "settings at any depth", objectOf ({ { "draft", objectOf ({ { "cleanup", objectOf ({ { "breath_reduction_db", 1 } }) } }) } }),
          R"({"draft": {"cleanup": {"breath_reduction_db": 1, "deess_db": 0, "breath_detector": "heuristic"}}})" },
        { "non-finite numbers", objectOf ({ { "left", std::numeric_limits<double>::quiet_NaN() },
                                          { "top", std::numeric_limits<double>::infinity() }, { "time", 1.5 } }),
          R"({"left": null, "top": null, "time": 1.5})" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (juce::JSON::toString (sanitiseSelection (c.input, 0), true),
                   juce::JSON::toString (json (c.expected), true)) << c.what;

    EXPECT_EQ (static_cast<int> (sanitiseSelection (42, 0)), 42);
    EXPECT_EQ (sanitiseSelection (numbers, 0).size(), 100);
    // The first hundred are kept, so the last one left is 99.
    EXPECT_EQ (static_cast<int> (sanitiseSelection (numbers, 0)[99]), 99);
    EXPECT_EQ (sanitiseSelection (juce::String::repeatedString ("y", 3000), 0).toString().length(), 2048);
    // The second argument is the level already reached. At 7 an object gives null, even one whose
    // members are allowed.
    EXPECT_TRUE (sanitiseSelection (objectOf ({ { "panelOpen", true } }), 7).isVoid());

    // Seven levels survive; the seventh level's member that held the eighth is null.
    auto level = sanitiseSelection (nested, 0);
    // Six steps lead from level 0 to the object at level 6, whose own draft would be at level 7.
    // The explicit copy keeps the child alive while level lets go of its parent.
    for (int i = 0; i < 6; ++i)
        level = juce::var (level["draft"]);
    EXPECT_TRUE (level.isObject());
    EXPECT_TRUE (level.hasProperty ("draft"));
    EXPECT_TRUE (level["draft"].isVoid());
}

TEST (WorkspaceClipDocument, SanitiserSurvivesHostileDocuments)
{
    // A fixed seed gives the same documents on each run, so a failure can be repeated.
    juce::Random random (20240607);
    // About a million characters of three bytes each, so a limit counted in bytes would differ
    // from one counted in characters.
    const auto megabyte = juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x82\xac"), 1 << 20);
    const char* const names[] = { "draft", "wizard", "clone", "choir", "cleanup", "harmonyStack", "sourceCleanup",
                                  "modelReference", "voices", "parts", "key", "unknown", "scale", "group" };

    // Held in a std::function because the lambda calls itself by name.
    std::function<juce::var (int)> hostile = [&] (int depth) -> juce::var
    {
        // Below depth 12 only cases 0 to 7 can be drawn. These hold no children, so the recursion
        // ends; above that, 3 of 11 draws nest further.
        switch (random.nextInt (depth > 12 ? 8 : 11))
        {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return -std::numeric_limits<double>::infinity();
            case 2: return random.nextBool() ? megabyte : juce::String ("Dmaj");
            case 3: return random.nextInt64();
            case 4: return random.nextBool();
            case 5: return {};
            case 6: return juce::var::undefined();
            case 7: return juce::var (juce::MemoryBlock (16));
            case 8:
            case 9:
            {
                auto o = std::make_unique<juce::DynamicObject>();
                for (int i = random.nextInt (6); --i >= 0;)
                    o->setProperty (names[random.nextInt (juce::numElementsInArray (names))], hostile (depth + 1));
                // The var takes over the object and counts references to it from here on.
                return juce::var (o.release());
            }
            default:
            {
                juce::Array<juce::var> a;
                for (int i = random.nextInt (4); --i >= 0;)
                    a.add (hostile (depth + 1));
                return a;
            }
        }
    };

    juce::Array<juce::var> huge;
    for (int i = 0; i < 10000; ++i)
        huge.add (i % 3 == 0 ? juce::var (megabyte) : juce::var (i));

    // Wraps the long array in 10000 objects. The sanitiser has to stop at its depth limit and not
    // walk down to the end. The outermost name is "choir", as 9999 % 14 is 3.
    juce::var deep = huge;
    for (int i = 0; i < 10000; ++i)
        deep = objectOf ({ { names[i % juce::numElementsInArray (names)], deep } });

    std::vector<juce::var> documents { huge, deep, objectOf ({ { "wizard", huge }, { "choir", huge }, { "clone", deep } }) };
    for (int i = 0; i < 300; ++i)
        documents.push_back (hostile (0));

    for (const auto& document : documents)
    {
        juce::var clean;
        EXPECT_NO_THROW (clean = sanitiseSelection (document, 0));
        expectWithinCaps (clean);
        // Wrapped in an object so that parsing gives an object even when the cleaned value is null
        // or a bare number.
        EXPECT_TRUE (juce::JSON::parse (juce::JSON::toString (objectOf ({ { "v", clean } }))).isObject())
            << "the result is always valid JSON";

        // A new record for each document, so that nothing carries over from the one before.
        WorkspaceClipState state;
        auto presentation = objectOf ({ { "clipId", state.clipId() }, { "draft", document } });
        EXPECT_NO_THROW (state.setPresentation (presentation));
        // The same document goes in as presentation, jobs, local clips and choir at once, so
        // members that expect a list also get objects, text and numbers.
        EXPECT_NO_THROW (state.restore (objectOf ({ { "presentation", document }, { "jobs", document },
                                                  { "localClips", document }, { "choir", document } })));
        // The presentation comes from the restore just done and must keep the same limits as a
        // direct call to the sanitiser.
        expectWithinCaps (state.presentation());
    }
}
