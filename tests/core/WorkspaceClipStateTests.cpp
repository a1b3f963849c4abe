/*
 * Pins down how a clip record behaves towards its callers: values go in through setters or a
 * stored JSON form and come back as copies or as a written document. Much turns on the clip id,
 * since a presentation is accepted, moved or left alone by comparing its clipId with the record's,
 * and a waiting replacement request stops being valid once that id changes. Such a request can
 * also carry a file, which clearing the request, replacing it or destroying the record may delete.
 * Where cases could disturb one another, the loop builds a new record for each.
 */
#include "core/WorkspaceClipState.h"
#include "core/JsonValues.h"
#include "platform/AppFolders.h"
#include "tests/support/TempHome.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using test::json;
using test::objectOf;
using test::oneLine;

namespace
{
// The length is tested first, so the two indexed reads stay inside the string. Dashes and
// upper-case hex digits are refused.
bool isRecordIdentifier (const juce::String& id)
{
    // 32 lowercase hex digits with the version-4 and variant bits of a UUID.
    return id.length() == 32 && id.containsOnly ("0123456789abcdef") && id[12] == '4'
        && juce::String ("89ab").containsChar (id[16]);
}

// A presentation of the clip whose JSON text is exactly the given number of bytes.
juce::var presentationOfSize (const juce::String& clipId, size_t bytes)
{
    // Measures the text with an empty notice, then pads the notice with one "x" per missing byte.
    // An "x" takes one byte in UTF-8 and needs no JSON escape, so if the empty form took 70 bytes,
    // a request for 65536 would append 65466 characters. The size asked for must not be below the
    // empty form, because the subtraction is unsigned.
    auto p = objectOf ({ { "clipId", clipId }, { "notice", "" } });
    const auto base = juce::JSON::toString (p).getNumBytesAsUTF8();
    p.getDynamicObject()->setProperty ("notice", juce::String::repeatedString ("x", (int) (bytes - base)));
    EXPECT_EQ (juce::JSON::toString (p).getNumBytesAsUTF8(), bytes);
    return p;
}

juce::File makeFile (const juce::File& file)
{
    // The parent comes first because a new test home may lack the folder. Existing text is
    // replaced, so a loop can call this again to bring back a file that an earlier round deleted.
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("audio");
    return file;
}
} // namespace

TEST (WorkspaceClipState, NewRecordsHaveDistinctRandomIdsAndStartUnconfigured)
{
    WorkspaceClipState a, b;
    EXPECT_TRUE (isRecordIdentifier (a.clipId())) << a.clipId();
    EXPECT_TRUE (isRecordIdentifier (b.clipId())) << b.clipId();
    EXPECT_NE (a.clipId(), b.clipId());

    // "configured" starts as the boolean false, not unset, so the fallback is not used.
    EXPECT_FALSE (a.isConfigured (true));
    // Asking with both fallbacks tells an unset flag from a stored one: a stored boolean would
    // answer both calls alike, while an unset flag returns whatever the caller passes.
    a.restore (json (R"({"clipId": "c1"})"));
    EXPECT_TRUE (a.isConfigured (true)) << "a stored form without the flag leaves it unset";
    EXPECT_FALSE (a.isConfigured (false));
}

TEST (WorkspaceClipState, ReadersGetCopiesThatDoNotReachTheRecord)
{
    WorkspaceClipState state;
    state.setPresentation (objectOf ({ { "clipId", state.clipId() }, { "panelOpen", true } }));
    state.setModelReference (json (R"({"id": 7, "revision": 2})"));

    // A juce::var holding an object shares it by reference count, so copying the var alone would
    // not protect the record. The getters have to clone the object, or the two writes below would
    // change panelOpen and id inside the record.
    auto copy = state.presentation();
    copy.getDynamicObject()->setProperty ("panelOpen", false);
    state.modelReference().getDynamicObject()->setProperty ("id", 99);

    EXPECT_TRUE (static_cast<bool> (state.presentation()["panelOpen"]));
    EXPECT_EQ (static_cast<int> (state.modelReference()["id"]), 7);
}

TEST (WorkspaceClipState, PresentationIsStoredOnlyForThisClipAndWithinTheSizeLimit)
{
    WorkspaceClipState state;
    const auto id = state.clipId();
    // Acts as a marker: each refused call below must leave it in place. A value that slipped
    // through would make "view" read "x" or nothing at all.
    const auto stored = objectOf ({ { "clipId", id }, { "view", "stored" } });
    state.setPresentation (stored);
    ASSERT_EQ (state.presentation()["view"].toString(), "stored");

    // A chain far deeper than any text under the limit could hold.
    juce::var deep = objectOf ({ { "clipId", id } });
    // Each level repeats the 32-character id, so the ids alone come to 5000 x 32 = 160000 bytes,
    // well over the limit of 65536.
    for (int i = 0; i < 5000; ++i)
        deep = objectOf ({ { "clipId", id }, { "draft", deep } });

    const struct
    {
        const char* what;
        juce::var presentation;
    } refused[] = {
        { "not an object", juce::var ("text") },
        { "an array", json ("[1]") },
        { "another clip", objectOf ({ { "clipId", "someone-else" }, { "view", "x" } }) },
        { "no clip id", objectOf ({ { "view", "x" } }) },
        { "one byte over the limit", presentationOfSize (id, 65537) },
        { "nested beyond measure", deep },
    };

    for (const auto& c : refused)
    {
        state.setPresentation (c.presentation);
        EXPECT_EQ (state.presentation()["view"].toString(), "stored") << c.what;
    }

    // The size is judged on the text as it arrives, before sanitising. Both sized inputs would
    // shrink to a notice of 2048 characters, yet 65537 bytes are refused and 65536 accepted. The
    // missing "view" also shows that a new presentation replaces the old one instead of merging
    // with it.
    state.setPresentation (presentationOfSize (id, 65536));
    const auto accepted = state.presentation();
    EXPECT_FALSE (accepted.hasProperty ("view")) << "the limit itself is accepted";
    EXPECT_EQ (accepted["notice"].toString().length(), 2048) << "and stored sanitised";
}

TEST (WorkspaceClipState, ResetWithSetupMovesThePresentationOfTheOldClipOnly)
{
    // The key is rewritten only if the presentation belongs to the old clip and the key begins
    // with the old id followed by a bar. "old|step-2|x" then becomes the new id plus "|step-2|x".
    // A bare "old" has no bar and stays, and "old|step" stays in the last case because the
    // presentation is a third clip's.
    const struct
    {
        const char* what;
        juce::String presentationClip; // "old" means the record's id before the reset
        juce::String wizardKey;
        bool clipMoves;
        juce::String expectedKeyRest; // empty: the key stays as it was
    } cases[] = {
        { "old clip, wizard key of the old clip", "old", "old|step-2|x", true, "|step-2|x" },
        { "old clip, wizard key of another form", "old", "other|step", true, "" },
        { "old clip, key of the old id without a bar", "old", "old", true, "" },
        { "a third clip's presentation", "third", "old|step", false, "" },
    };

    for (const auto& c : cases)
    {
        WorkspaceClipState state;
        const auto oldId = state.clipId();
        const auto owner = c.presentationClip == "old" ? oldId : juce::String ("third");
        // The id is random, so the table writes "old" as a placeholder and the real id goes in
        // here. "other|step" does not contain it and passes through unchanged.
        auto wizardKey = c.wizardKey.replace ("old", oldId);

        // Loaded through restore because setPresentation refuses a presentation of another clip,
        // which would make the "third" case impossible to set up. Passing the record's own id
        // keeps oldId valid for the checks after the reset.
        state.restore (objectOf ({ { "clipId", oldId },
                                 { "presentation", objectOf ({ { "clipId", owner },
                                                             { "wizard", objectOf ({ { "key", wizardKey } }) } }) } }));
        state.setRecordedVocalQuote (json (R"({"credits_per_second": 3, "revision": 1})"));
        state.resetForNewClip (true);

        const auto newId = state.clipId();
        EXPECT_NE (newId, oldId);
        const auto p = state.presentation();
        EXPECT_EQ (p["clipId"].toString(), c.clipMoves ? newId : owner) << c.what;
        EXPECT_EQ (p["wizard"]["key"].toString(),
                   c.expectedKeyRest.isEmpty() ? wizardKey : newId + c.expectedKeyRest) << c.what;

        const auto doc = state.toJson();
        // The id left behind is recorded only when the setup is kept; a reset with false writes no
        // such member.
        EXPECT_EQ (doc["preserveSetupFromClipId"].toString(), oldId);
        EXPECT_FALSE (doc.hasProperty ("recordedVocalQuote"));
    }
}

TEST (WorkspaceClipState, ResetWithoutSetupKeepsOnlyTheModelAndThePresentation)
{
    WorkspaceClipState state;
    const auto oldId = state.clipId();
    // Fills the settings, the result fields and the job list in one go, so that whatever is
    // missing after the reset was removed by it and not simply never set.
    state.restore (json (R"({
        "clipId": "c1", "resultJobId": "j1", "inheritedHistoryJobs": ["j0"], "configured": true,
        "processingMode": "enhance", "sourceCleanup": {"denoise": true},
        "cleanup": {"breath_reduction_db": 12}, "quality": "hq",
        "qualityQuote": {"mode": "enhance", "additional_credits_per_second": 1, "rate_revision": 1},
        "modelReference": {"id": 3, "revision": 1},
        "presentation": {"clipId": "c1", "panelOpen": true},
        "resultVoice": "V", "resultSettings": {"voice": "V"},
        "jobs": [{"id": "j1", "clipId": "c1", "state": "succeeded"}]})"));
    ASSERT_NE (oldId, "c1");

    state.resetForNewClip (false);

    EXPECT_FALSE (state.isConfigured (true)) << "configured becomes the boolean false";
    EXPECT_TRUE (state.cleanup().isVoid());
    EXPECT_EQ (state.processingMode(), "");
    EXPECT_EQ (static_cast<int> (state.modelReference()["id"]), 3);
    // The record has a new id by now, so its presentation names a clip other than the record's
    // own. With true instead of false, the presentation would have followed to the new id.
    EXPECT_EQ (state.presentation()["clipId"].toString(), "c1") << "kept, not moved";

    const auto doc = state.toJsonWithLocalHistory();
    for (auto* gone : { "preserveSetupFromClipId", "sourceCleanup", "quality", "qualityQuote", "resultVoice",
                        "resultSettings", "processingMode" })
        EXPECT_FALSE (doc.hasProperty (gone)) << gone;
    EXPECT_EQ (doc["resultJobId"].toString(), "");
    EXPECT_EQ (doc["inheritedHistoryJobs"].size(), 0);
    EXPECT_EQ (doc["jobs"].size(), 1) << "the lists stay";
}

TEST (WorkspaceClipState, SettersStoreOnlyNormalisedValues)
{
    WorkspaceClipState state;

    // Only the two exact spellings count; a capital letter or a trailing space is enough to miss.
    // "Enhance" comes right after "clean_only", so the empty result shows that an unknown mode
    // clears the earlier one rather than leaving it.
    for (auto [given, stored] : { std::pair { "enhance", "enhance" }, { "clean_only", "clean_only" },
                                  { "Enhance", "" }, { "clean_only ", "" }, { "", "" } })
    {
        state.setProcessingMode (given);
        EXPECT_EQ (state.processingMode(), stored) << given;
    }

    state.setModelReference (json (R"({"id": 1, "revision": 0})"));
    EXPECT_TRUE (state.modelReference().isVoid()) << "an invalid value clears the setting";

    // Without a mode the stored quote is never written.
    state.setProcessingMode ("enhance");
    state.setRecordedVocalQuote (json (R"({"credits_per_second": 5, "revision": 2})"));
    // With false as the second argument, the written form has neither mode nor quote, although
    // both were set just before. With true, further down, the mode is written as "clean_only" and
    // the quote goes along with it. A switch left out of the input is filled in as false, as
    // dereverb is here.
    state.setSourceCleanup (json (R"({"denoise": true})"), false);
    auto target = json ("{}");
    state.writeSourceCleanup (target);
    EXPECT_EQ (oneLine (target["sourceCleanup"]), oneLine (json (R"({"denoise": true, "dereverb": false})")));
    EXPECT_FALSE (target.hasProperty ("processingMode"));
    EXPECT_FALSE (target.hasProperty ("recordedVocalQuote"));

    state.setSourceCleanup (json (R"({"dereverb": true})"), true);
    state.setRecordedVocalQuote (json (R"({"credits_per_second": 5, "revision": 2})"));
    target = json ("{}");
    state.writeSourceCleanup (target);
    EXPECT_EQ (target["processingMode"].toString(), "clean_only");
    EXPECT_EQ (static_cast<int> (target["recordedVocalQuote"]["credits_per_second"]), 5);
}

TEST (WorkspaceClipState, PendingReplacementDeletesOnlyItsOwnTemporaryFile)
{
    test::TempHome home;
    const auto temp = platform::temporaryFolder();
    const auto outside = home.folder().getChildFile ("Music/take.wav");

    // Deletion needs three things together: the request owns the file, the caller did not ask to
    // keep it, and the file really lies in the temporary folder. Each row after the first breaks
    // one of them.
    const struct
    {
        const char* what;
        juce::File file;
        bool owns;
        bool keep;
        bool deleted;
    } cases[] = {
        { "owned temporary file", temp.getChildFile ("a.wav"), true, false, true },
        { "owned temporary file kept on request", temp.getChildFile ("b.wav"), true, true, false },
        { "temporary file the request does not own", temp.getChildFile ("c.wav"), false, false, false },
        { "owned file outside the temporary folder", outside, true, false, false },
        { "a path that climbs out of the folder", juce::File (temp.getFullPathName() + "/../../../Music/take.wav"), true, false, false },
    };

    for (const auto& c : cases)
    {
        // Written again in each round, because some rows use this very file and a wrong deletion
        // must not carry over into the next row.
        makeFile (outside);
        makeFile (c.file);

        WorkspaceClipState state;
        state.setPendingReplacement ("", c.file, c.owns, "", "record", {});
        state.clearPendingReplacement (c.keep);

        // Checked while the record is still alive, so the outcome is due to
        // clearPendingReplacement and not to the destructor. The request itself is gone in every
        // row, even where its file stays.
        EXPECT_EQ (! c.file.existsAsFile(), c.deleted) << c.what;
        EXPECT_TRUE (state.currentActivity().isVoid()) << c.what;
    }

    // A symbolic link inside the folder that leads out of it.
    makeFile (outside);
    // The link's own path is inside the temporary folder, so comparing path text alone would count
    // it as a temporary file. What matters is that the recording it leads to survives.
    const auto link = temp.getChildFile ("link.wav");
    ASSERT_TRUE (outside.createSymbolicLink (link, true));
    {
        WorkspaceClipState state;
        state.setPendingReplacement ("", link, true, "", "record", {});
    }
    EXPECT_TRUE (outside.existsAsFile()) << "the destructor follows the same rule";

    // A new request, and the record's destruction, each clear the earlier owned file.
    const auto first = makeFile (temp.getChildFile ("first.wav"));
    const auto second = makeFile (temp.getChildFile ("second.wav"));
    {
        WorkspaceClipState state;
        state.setPendingReplacement ("", first, true, "", "record", {});
        state.setPendingReplacement ("", second, true, "", "record", {});
        EXPECT_FALSE (first.existsAsFile());
        EXPECT_TRUE (second.existsAsFile());
    }
    EXPECT_FALSE (second.existsAsFile());
}

TEST (WorkspaceClipState, PendingReplacementIsValidOnlyForTheClipItWasMadeFor)
{
    WorkspaceClipState state;
    EXPECT_FALSE (state.isPendingReplacement ("")) << "no request waits";

    const auto payload = json (R"({"jobId": "j7"})");
    state.setPendingReplacement ("clip-9", {}, false, "", "job", payload);
    // Changes the caller's object after handing it over; a record that had merely kept a reference
    // would now report "changed" instead of "j7".
    payload.getDynamicObject()->setProperty ("jobId", "changed");

    const auto activity = state.currentActivity();
    const auto id = activity["id"].toString();
    EXPECT_TRUE (isRecordIdentifier (id));
    EXPECT_TRUE (state.isPendingReplacement (id));
    EXPECT_FALSE (state.isPendingReplacement (""));
    EXPECT_FALSE (state.isPendingReplacement (id.toUpperCase()));
    EXPECT_EQ (state.pendingReplacementClipId(), "clip-9");
    EXPECT_EQ (state.pendingReplacementPayload()["jobId"].toString(), "j7") << "the payload is a copy";

    state.setPendingReplacement ("clip-9", {}, false, "", "job", payload);
    EXPECT_FALSE (state.isPendingReplacement (id)) << "a new request replaces the old id";

    const auto second = state.currentActivity()["id"].toString();
    // A request is tied to the id the record had when the request was made, not to its target. The
    // target "clip-9" never was the record's id, yet the first request counted as valid, and it is
    // the reset that ends the second one's validity.
    state.resetForNewClip (true);
    EXPECT_FALSE (state.isPendingReplacement (second)) << "the clip changed";
    EXPECT_FALSE (state.currentActivity().isVoid()) << "the request itself stays until cleared";
}

TEST (WorkspaceClipState, CurrentActivityNamesAndKindsTheRequest)
{
    const auto path = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Vocal take.wav");
    const auto longName = juce::String::repeatedString ("n", 300);

    // An empty name falls back to the file name, or stays empty without a file. An empty kind
    // becomes "audio" for a file and "job" for a target clip without one, while a given kind is
    // used as it is. Names are cut to 256 characters, so 300 become 256.
    const struct
    {
        juce::String target;
        juce::File source;
        juce::String name, kind;
        juce::String expectedName, expectedKind;
    } cases[] = {
        { "", path, "", "", "Vocal take.wav", "audio" },
        { "c2", {}, "Run", "", "Run", "job" },
        { "c2", path, longName, "process", longName.substring (0, 256), "process" },
        { "", {}, "", "record", "", "record" },
    };

    for (const auto& c : cases)
    {
        WorkspaceClipState state;
        state.setPendingReplacement (c.target, c.source, false, c.name, c.kind, {});
        const auto activity = state.currentActivity();
        EXPECT_EQ (activity["name"].toString(), c.expectedName);
        EXPECT_EQ (activity["kind"].toString(), c.expectedKind);
        EXPECT_EQ (state.pendingReplacementPath(), c.source);
    }
}
