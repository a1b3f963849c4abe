/*
 * Covers how an edit is carried between snapshots and a saved processor state. One group of tests
 * reduces a snapshot to the form kept for history, another merges the difference between a base
 * and a patch into a target, and the last applies the difference between two edit snapshots to the
 * binary XML of a save. For that last group, the helpers build a save and snapshots with matching
 * values, so a test changes just what it is about, reads the block back and compares.
 */
#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "core/WorkspaceSnapshots.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using test::json;
using test::oneLine;

namespace
{
// A processor state as a save lays it out: parameter entries plus root properties.
juce::MemoryBlock savedState (const juce::String& workspaceText)
{
    juce::XmlElement root ("savedParams");
    for (auto [id, value] : { std::pair { "blend", "1" }, std::pair { "timing", "0.5" }, std::pair { "transpose", "0" } })
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    // This element and the recording path have no counterpart in the edit snapshots. They are
    // there to show that applying a change leaves such content alone.
    root.createNewChildElement ("capturedClips")->setAttribute ("count", 2);
    root.setAttribute ("userRecordingFilePath", "/tmp/take.wav");
    root.setAttribute ("standaloneClipTuning", "-1");
    root.setAttribute ("standaloneClipTuningKey", "0");
    root.setAttribute ("standaloneClipTuningScale", "chromatic");
    root.setAttribute ("standaloneClipBlend", "1");
    root.setAttribute ("voice", "Alto");
    root.setAttribute ("cps", "12");
    root.setAttribute ("workspace", workspaceText);

    juce::MemoryBlock block;
    writeBinaryXml (root, block);
    return block;
}

juce::var editSnapshot (double transpose, double blend, const char* workspace)
{
    // The var made on return takes a counted reference to this object and so frees it. The values
    // match savedState but not always its text: the tuning is -1.0 here and "-1" there. The saved
    // text survives because the two snapshots are compared with each other, not with the save.
    auto* o = new juce::DynamicObject();
    o->setProperty ("voice", "Alto");
    o->setProperty ("cps", 12);
    o->setProperty ("standaloneClipTuning", -1.0);
    o->setProperty ("standaloneClipTuningKey", 0);
    o->setProperty ("standaloneClipTuningScale", "chromatic");
    o->setProperty ("transpose", transpose);
    o->setProperty ("timing", 0.5);
    o->setProperty ("blend", blend);
    o->setProperty ("workspace", json (workspace));
    return juce::var (o);
}

juce::String paramValue (const juce::XmlElement& root, const char* id)
{
    // The id must exist in the tree, because the lookup returns null for an unknown one and the
    // result is used at once.
    return root.getChildByAttribute ("id", id)->getStringAttribute ("value");
}
} // namespace

TEST (WorkspaceHistorySnapshot, KeepsOnlyPendingVoiceAndDraftOfThePresentation)
{
    const auto original = json (R"({"voice": "Alto", "workspace": {"clipId": "c1",
        "presentation": {"panelOpen": true, "wizard": {"open": true, "draft": {"step": 3}}, "pendingVoice": "Bass"}}})");
    // The draft moves up from wizard.draft to presentation.draft, and the other presentation
    // members are dropped, while members outside the presentation stay.
    const auto form = workspaceHistorySnapshot (original);
    EXPECT_EQ (oneLine (form),
               R"({"voice": "Alto", "workspace": {"clipId": "c1", "presentation": {"pendingVoice": "Bass", "draft": {"step": 3}}}})");
    EXPECT_TRUE (original["workspace"]["presentation"].hasProperty ("panelOpen")) << "the input is left alone";

    // Both members are written as null when there is nothing to take, so every snapshot with a
    // workspace object has the same shape. A workspace that is not an object is passed through
    // unchanged.
    EXPECT_EQ (oneLine (workspaceHistorySnapshot (json (R"({"workspace": {}})"))),
               R"({"workspace": {"presentation": {"pendingVoice": null, "draft": null}}})");
    EXPECT_EQ (oneLine (workspaceHistorySnapshot (json (R"({"workspace": 5, "x": [1]})"))), R"({"workspace": 5, "x": [1]})");
}

TEST (MergeWorkspaceSnapshot, AppliesOnlyWhatThePatchChanges)
{
    // A member is written only where patch and base differ. With base 1 and patch 1 the target
    // keeps its own 5; with base 1 and patch 2 it becomes 2. A patch that is not an object changes
    // nothing, while a target that is not an object gives way to a new one. The results are
    // compared as text, so the order of members counts too.
    struct Case { const char* target; const char* base; const char* patch; const char* expected; };
    const Case cases[] = {
        { R"({"a": 1, "b": 1})", R"({"a": 1})", R"({"a": 2})", R"({"a": 2, "b": 1})" },
        { R"({"a": 5, "b": 1})", R"({"a": 1})", R"({"a": 1})", R"({"a": 5, "b": 1})" },
        // Members the patch lacks stay, even when the base had them.
        { R"({"a": 1, "gone": 1})", R"({"gone": 1})", R"({})", R"({"a": 1, "gone": 1})" },
        // Nested workspace and presentation merge; other objects are replaced whole.
        { R"({"workspace": {"jobs": [1], "presentation": {"panel": "x", "pendingVoice": "A"}}, "other": {"p": 1, "q": 1}})",
          R"({"workspace": {"presentation": {"pendingVoice": "A"}}, "other": {"p": 1}})",
          R"({"workspace": {"presentation": {"pendingVoice": "B"}}, "other": {"p": 2}})",
          R"({"workspace": {"jobs": [1], "presentation": {"panel": "x", "pendingVoice": "B"}}, "other": {"p": 2}})" },
        { "null", R"({"a": 1})", R"({"a": 2, "b": {"c": 1}})", R"({"a": 2, "b": {"c": 1}})" },
        { R"({"a": 1})", "null", "[1, 2]", R"({"a": 1})" },
        { "[1]", "[2]", R"({"a": 2})", R"({"a": 2})" },
        { R"({"workspace": [1]})", R"({"workspace": {"a": 1}})", R"({"workspace": {"a": 2}})", R"({"workspace": {"a": 2}})" },
        { R"({"workspace": {"a": 1}})", R"({"workspace": [1]})", R"({"workspace": {"a": 2}})", R"({"workspace": {"a": 2}})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (oneLine (mergeWorkspaceSnapshot (json (c.target), json (c.base), json (c.patch))), c.expected)
            << c.target << " / " << c.base << " / " << c.patch;
}

TEST (MergeWorkspaceSnapshot, ChangesAnObjectTargetInPlaceAndCopiesThePatch)
{
    const auto target = json (R"({"a": 1})");
    const auto patch = json (R"({"list": [{"x": 1}]})");
    const auto merged = mergeWorkspaceSnapshot (target, json ("{}"), patch);
    // Callers holding the target see the merge without using the return value, since the very same
    // object comes back.
    EXPECT_EQ (merged.getDynamicObject(), target.getDynamicObject());
    EXPECT_EQ (oneLine (target), R"({"a": 1, "list": [{"x": 1}]})");

    patch["list"][0].getDynamicObject()->setProperty ("x", 2);
    EXPECT_EQ (oneLine (target), R"({"a": 1, "list": [{"x": 1}]})") << "the patch is copied, not shared";

    // A target that is the patch itself.
    const auto self = json (R"({"a": 1, "workspace": {"b": 2}})");
    // Reading the patch and writing the target touch one object here, nested workspace included.
    // The base has b as 1 and the patch 2, so there is a difference to write while that object is
    // being read.
    EXPECT_EQ (oneLine (mergeWorkspaceSnapshot (self, json (R"({"workspace": {"b": 1}})"), self)),
               R"({"a": 1, "workspace": {"b": 2}})");
}

TEST (ApplyHistorySnapshot, TransposeChangeRewritesOnlyThatParameterAndTheWorkspace)
{
    auto state = savedState (R"({"clipId":"c1","elsewhere":true})");
    const auto before = readBinaryXml (state);
    ASSERT_NE (before, nullptr);

    const auto from = editSnapshot (0.0, 1.0, R"({"clipId": "c1"})");
    const auto to = editSnapshot (-3.0, 1.0, R"({"clipId": "c1"})");
    ASSERT_TRUE (applyHistorySnapshot (state, from, to));

    const auto after = readBinaryXml (state);
    ASSERT_NE (after, nullptr);
    // The new value is formatted from a double, hence "-3.0", while parameters equal in both
    // snapshots keep their saved text, such as "1".
    EXPECT_EQ (paramValue (*after, "transpose"), "-3.0");
    EXPECT_EQ (paramValue (*after, "timing"), "0.5");
    EXPECT_EQ (paramValue (*after, "blend"), "1");

    // Stored back in the writer's default (multi-line) form, content unchanged.
    const auto workspace = after->getStringAttribute ("workspace");
    EXPECT_EQ (workspace, juce::JSON::toString (json (R"({"clipId":"c1","elsewhere":true})")));
    EXPECT_NE (workspace, before->getStringAttribute ("workspace"));

    // Everything else stays exactly as saved.
    after->setAttribute ("workspace", before->getStringAttribute ("workspace"));
    // With the two changed values put back, the whole tree must equal the saved one. Passing false
    // makes the order of attributes count as well.
    after->getChildByAttribute ("id", "transpose")->setAttribute ("value", "0");
    EXPECT_TRUE (after->isEquivalentTo (before.get(), false));
}

TEST (ApplyHistorySnapshot, RewritesChangedPropertiesBlendAndMergesTheWorkspace)
{
    auto state = savedState (R"({"clipId": "c1", "presentation": {"panel": "open"}, "jobs": ["j1"]})");

    auto from = editSnapshot (0.0, 1.0, R"({"presentation": {"pendingVoice": "Alto"}, "jobs": ["j1"]})");
    auto to = editSnapshot (0.0, 0.25, R"({"presentation": {"pendingVoice": "Bass"}, "jobs": ["j1"]})");
    // Only the later snapshot is altered, so voice and key differ between the two and get written,
    // while the scale is equal in both and stays.
    to.getDynamicObject()->setProperty ("voice", "Bass");
    to.getDynamicObject()->setProperty ("standaloneClipTuningKey", 7);
    ASSERT_TRUE (applyHistorySnapshot (state, from, to));

    const auto tree = readBinaryXml (state);
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->getStringAttribute ("voice"), "Bass");
    EXPECT_EQ (tree->getStringAttribute ("standaloneClipTuningKey"), "7");
    EXPECT_EQ (tree->getStringAttribute ("standaloneClipTuningScale"), "chromatic");
    EXPECT_EQ (paramValue (*tree, "blend"), "0.25");
    // The blend is stored twice, as a parameter and as a root property, and a change has to reach
    // both or the save would contradict itself.
    EXPECT_EQ (tree->getStringAttribute ("standaloneClipBlend"), "0.25");
    // Neither snapshot mentions clipId or panel, so both survive from the save; only pendingVoice
    // differs, and it is added to the stored presentation.
    EXPECT_EQ (oneLine (json (tree->getStringAttribute ("workspace").toRawUTF8())),
               R"({"clipId": "c1", "presentation": {"panel": "open", "pendingVoice": "Bass"}, "jobs": ["j1"]})");
}

TEST (ApplyHistorySnapshot, WorkspaceMissingOrUnreadableStartsFromAnEmptyObject)
{
    // "[1]" does parse, but it is not an object and so cannot take members. Going from a = 1 to a
    // = 2 gives the merge something to write into the empty object.
    for (auto stored : { "", "not json", "[1]" })
    {
        auto state = savedState (stored);
        ASSERT_TRUE (applyHistorySnapshot (state, editSnapshot (0, 1, R"({"a": 1})"), editSnapshot (0, 1, R"({"a": 2})")));
        EXPECT_EQ (oneLine (json (readBinaryXml (state)->getStringAttribute ("workspace").toRawUTF8())), R"({"a": 2})")
            << stored;
    }
}

TEST (ApplyHistorySnapshot, LeavesBytesThatAreNotASavedStateAlone)
{
    // The size is passed explicitly because the literal contains zero bytes, at which a length
    // taken from the text would stop.
    const juce::MemoryBlock notAState ("VC2!\x05\x00\x00\x00hello", 13);
    auto bytes = notAState;
    // The transpose differs between the snapshots, so there is a change to apply, and the refusal
    // comes from the bytes alone.
    EXPECT_FALSE (applyHistorySnapshot (bytes, editSnapshot (0, 1, "{}"), editSnapshot (1, 1, "{}")));
    EXPECT_EQ (bytes, notAState);
}
