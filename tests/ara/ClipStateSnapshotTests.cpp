/*
 * Takes snapshots of a clip with makeClipStateSnapshot and checks that the copy gets its own id,
 * its own audio buffers and a rewritten saved state, while its retained render stays shared with
 * the source. A test packs a JSON workspace and further attributes into a clip through sourceClip,
 * takes the snapshot, and unpacks the result with stateOf and workspaceOf. The old clip id is the
 * thread through the tests: they follow where it must be replaced, where it must stay, and when a
 * result's recovery record may go with it. A state that cannot be used must give null.
 */
#include "ara/ClipStateSnapshot.h"
#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "tests/ara/ClipSong.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
// Thirty-two lowercase hex digits without dashes, the same form that the first test requires of a
// new id.
const juce::String oldId = "5a1c0f3e9b7d4e2a8c6f1b3d5e7a9c0b";
const juce::String jobId = "0f8e3a52-6d1b-4c9e-9a7f-2b5c8d1e4f60";
const juce::String resultPath = "/results/take-processed.wav";

// Attributes that tie a state to a running cloud job. The first test puts all of them on the
// source and expects none of them on a copy.
const char* const cloudJobProperties[] = { "cloudJobId",        "cloudJobKey",       "cloudJobFingerprint",
                                           "cloudJobSettings",  "cloudJobClipId",    "cloudJobAccount",
                                           "cloudJobStartedAt", "cloudJobCancelPending", "cloudJobTransportFlac" };

juce::var json (const juce::String& text)
{
    return juce::JSON::parse (text);
}

// The recovery record of the clip's finished result, as the processor saves it.
juce::String recoveryText (const juce::String& clipId = oldId)
{
    // Plain concatenation gives valid JSON here because the inserted ids and path hold no
    // character that JSON would escape.
    return R"({"jobId": ")" + jobId + R"(", "clipId": ")" + clipId + R"(", "account": "singer", "resultPath": ")" + resultPath
           + R"(", "sourcePath": "/takes/take.wav", "sourceHash": "ab"})";
}

// The fields get values that differ from one another, such as a rate of 48000 beside a sourceRate
// of 44100, so a field that is skipped or swapped in the copy shows up in the comparison.
std::unique_ptr<AraArchivedClip> sourceClip (const juce::var& workspace, const juce::StringPairArray& properties)
{
    auto clip = std::make_unique<AraArchivedClip>();
    clip->clipId = oldId;
    clip->resultPath = resultPath;
    clip->unprocessed = constantBuffer (2, 480, 0.25f);
    clip->processed = constantBuffer (2, 480, 0.5f);
    clip->rate = 48000.0;
    clip->sourceStart = 1.5;
    clip->sourceRate = 44100.0;
    clip->sourceSamples = 123456;
    clip->sourceChannels = 2;
    clip->blend.store (0.4f);
    // Placement that must not be carried over: the copy of this clip is expected to have a
    // regionStart of 0 and a sequenceOrder of -1.
    clip->regionStart = clip->regionDuration = clip->playbackStart = 9.0;
    clip->sequenceOrder = 3;
    // An empty render is enough, since the test compares the pointer and not the audio behind it.
    clip->retained = std::make_shared<AraRetainedRender>();
    clip->savedParams = savedClipState (workspace, properties);
    return clip;
}

std::unique_ptr<juce::XmlElement> stateOf (const AraArchivedClip& clip)
{
    return readBinaryXml (clip.savedParams);
}

// The clip's state must be readable, because the element is used at once. The temporary element
// lives until the whole expression is done, so its attribute is still valid while it is parsed.
juce::var workspaceOf (const AraArchivedClip& clip)
{
    return parseJsonDocument (stateOf (clip)->getStringAttribute ("workspace"));
}

TEST (DocumentControllerClipSnapshot, EachSnapshotIsANewClipOfTheSameAudio)
{
    juce::StringPairArray properties;
    for (const auto* property : cloudJobProperties)
        properties.set (property, "1");
    // The counterpart to the cloud job attributes: it must survive, so a snapshot that simply
    // dropped all attributes would fail.
    properties.set ("userRecordingFilePath", "/takes/take.wav");
    // The old id stands in three places: at the top, in the presentation, and as the front of the
    // wizard key. The key "<old id>|voice|2" must become "<new id>|voice|2".
    const auto sourcePointer = sourceClip (json (R"({"clipId": ")" + oldId + R"(", "presentation": {"clipId": ")" + oldId
                                          + R"(", "wizard": {"key": ")" + oldId + R"(|voice|2"}}})"),
                                    properties);
    const auto& source = *sourcePointer;

    // Two copies of one source show that an id is made per call and that the first snapshot leaves
    // the source usable for the second.
    const auto first = makeClipStateSnapshot (source);
    const auto second = makeClipStateSnapshot (source);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first->clipId, second->clipId);
    for (const auto& copy : { first, second })
    {
        EXPECT_TRUE (copy->clipId.containsOnly ("0123456789abcdef") && copy->clipId.length() == 32) << copy->clipId;
        EXPECT_NE (copy->clipId, oldId);
        // Index 479 is the last of 480 samples, so this also proves that the second channel was
        // copied to its full length.
        EXPECT_EQ (copy->processed.getSample (1, 479), 0.5f);
        EXPECT_EQ (copy->unprocessed.getSample (0, 0), 0.25f);
        // Equal samples at another address: the copy has its own buffer, so a later change to one
        // clip's audio does not reach the other.
        EXPECT_NE (copy->processed.getReadPointer (0), source.processed.getReadPointer (0));
        EXPECT_EQ (copy->retained, source.retained);
        EXPECT_EQ (copy->rate, 48000.0);
        EXPECT_EQ (copy->sourceStart, 1.5);
        EXPECT_EQ (copy->sourceRate, 44100.0);
        EXPECT_EQ (copy->sourceSamples, 123456);
        EXPECT_EQ (copy->sourceChannels, 2);
        EXPECT_EQ (copy->blend.load(), 0.4f);
        EXPECT_EQ (copy->resultPath, resultPath);
        // The caller places it.
        EXPECT_EQ (copy->regionStart, 0.0);
        EXPECT_EQ (copy->sequenceOrder, -1);

        const auto state = stateOf (*copy);
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getTagName(), "savedParams");
        for (const auto* property : cloudJobProperties)
            EXPECT_FALSE (state->hasAttribute (property)) << property;
        EXPECT_EQ (state->getStringAttribute ("userRecordingFilePath"), "/takes/take.wav");
        const auto workspace = workspaceOf (*copy);
        EXPECT_EQ (workspace["clipId"].toString(), copy->clipId);
        EXPECT_EQ (workspace["presentation"]["clipId"].toString(), copy->clipId);
        EXPECT_EQ (workspace["presentation"]["wizard"]["key"].toString(), copy->clipId + "|voice|2");
    }
}

TEST (DocumentControllerClipSnapshot, OnlyAWizardKeyOfTheOldClipIsRekeyed)
{
    // A key belongs to the old clip when it starts with the id followed directly by a bar. These
    // three miss that by another id, by no bar after the id, and by an id that is not at the
    // front.
    for (const auto& key : { juce::String ("another|voice"), oldId + "voice", juce::String ("|") + oldId })
    {
        SCOPED_TRACE (key);
        const auto copy = makeClipStateSnapshot (*sourceClip (json (R"({"presentation": {"wizard": {"key": ")" + key + R"("}}})"), {}));
        ASSERT_NE (copy, nullptr);
        EXPECT_EQ (workspaceOf (*copy)["presentation"]["wizard"]["key"].toString(), key);
    }
}

// A record is kept when it names both the clip and the selected result job, and the job listed for
// the clip has succeeded. The copy's record then carries the new clip id, with the old one moved
// to jobClipId.
TEST (DocumentControllerClipSnapshot, ARecoveryRecordSurvivesOnlyForAFinishedJobOfTheClip)
{
    const auto job = [] (const juce::String& state, const juce::String& clipId)
    { return R"({"id": ")" + jobId + R"(", "state": ")" + state + R"(", "clipId": ")" + clipId + R"("})"; };
    const auto otherClip = juce::String ("7b2d4f6a8c0e1a3c5e7a9b1d3f5a7c9e");

    struct Case
    {
        const char* name;
        juce::String workspace, recovery;
        bool kept;
    };
    // The second and third cases differ from the first in one value of the job, its state or its
    // clip, so a wrong result points at one condition. The selected job in the fifth differs from
    // jobId in the first digit alone.
    const Case cases[] = {
        { "finished", R"({"resultJobId": ")" + jobId + R"(", "jobs": [)" + job ("succeeded", oldId) + "]}", recoveryText(), true },
        { "still running", R"({"resultJobId": ")" + jobId + R"(", "jobs": [)" + job ("running", oldId) + "]}", recoveryText(), false },
        { "a job of another clip", R"({"resultJobId": ")" + jobId + R"(", "jobs": [)" + job ("succeeded", otherClip) + "]}",
          recoveryText(), false },
        { "the record of another clip", R"({"resultJobId": ")" + jobId + R"("})", recoveryText (otherClip), false },
        { "another job selected", R"({"resultJobId": "1f8e3a52-6d1b-4c9e-9a7f-2b5c8d1e4f60"})", recoveryText(), false },
        { "taken from the selected local result", R"({"resultJobId": ")" + jobId + R"(", "localResults": [{"jobId": ")" + jobId
                                                      + R"(", "resultPath": ")" + resultPath + R"(", "resultRecovery": )"
                                                      + recoveryText() + "}]}",
          {}, true },
        { "not a record", R"({"resultJobId": ")" + jobId + R"("})", R"({"jobId": 5})", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringPairArray properties;
        // Without the attribute, a record in the copy can have come from the workspace's
        // localResults alone.
        if (c.recovery.isNotEmpty())
            properties.set ("processedFileRecovery", c.recovery);
        const auto copy = makeClipStateSnapshot (*sourceClip (json (c.workspace), properties));
        ASSERT_NE (copy, nullptr);
        const auto text = stateOf (*copy)->getStringAttribute ("processedFileRecovery");
        if (! c.kept)
        {
            // A dropped record is written out as the JSON text "null". An absent attribute would
            // read as an empty string and fail here.
            EXPECT_EQ (text, "null");
            continue;
        }
        const auto recovery = json (text);
        EXPECT_EQ (recovery["clipId"].toString(), copy->clipId);
        EXPECT_EQ (recovery["jobClipId"].toString(), oldId);
        EXPECT_EQ (recovery["jobId"].toString(), jobId);
        EXPECT_EQ (recovery["resultPath"].toString(), resultPath);
    }
}

TEST (DocumentControllerClipSnapshot, AnUnusableStateGivesNoCopy)
{
    // Replaces the whole saved state and leaves the rest of the clip valid, so the block passed in
    // decides the outcome.
    const auto withState = [] (juce::MemoryBlock block)
    {
        auto clip = sourceClip (json ("{}"), {});
        clip->savedParams = std::move (block);
        return makeClipStateSnapshot (*clip);
    };
    const auto stateText = [] (const juce::String& tag, const juce::String& workspace)
    {
        juce::XmlElement state (tag);
        state.setAttribute ("workspace", workspace);
        juce::MemoryBlock block;
        writeBinaryXml (state, block);
        return block;
    };

    EXPECT_EQ (withState ({}), nullptr);
    EXPECT_EQ (withState (juce::MemoryBlock ("not binary xml at all", 21)), nullptr);
    EXPECT_EQ (withState (stateText ("QormParameters", "{}")), nullptr);
    EXPECT_EQ (withState (stateText ("savedParams", "[1, 2]")), nullptr);
    EXPECT_EQ (withState (stateText ("savedParams", "{\"clipId\": ")), nullptr);
    // Nesting this deep could exhaust the stack of a parser that recurses without a limit. It must
    // end in a null result like the other bad texts.
    EXPECT_EQ (withState (stateText ("savedParams", juce::String::repeatedString ("[", 100000))), nullptr);
    // Built the same way as the refused states, this one shows that they fail for their content
    // and not for how the helper packs them.
    EXPECT_NE (withState (stateText ("savedParams", "{}")), nullptr);

    // The workspace may be missing: an empty one is made.
    juce::XmlElement bare ("savedParams");
    juce::MemoryBlock block;
    writeBinaryXml (bare, block);
    const auto copy = withState (block);
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (workspaceOf (*copy)["clipId"].toString(), copy->clipId);
    EXPECT_EQ (stateOf (*copy)->getStringAttribute ("processedFileRecovery"), "null");
}
} // namespace
} // namespace qorm::test
