// Overdub against the fake processor: which pieces a take leaves of the clips it
// covers, their audio and result slices, their files and saved state, and a split that
// cannot be made.
#include "tests/timeline/OverdubFixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace qorm
{
namespace
{
using namespace test;

// Sample counts in these tests are times this rate: 22050 samples are 0.5 s and 66150 are 1.5 s.
// The buffers and the expected seconds only agree while both use the same number.
constexpr double rate = 44100.0;

// Both values are seconds on the timeline, so a piece from 1.5 s to 2.0 s is written { 1.5, 0.5 }.
struct Span
{
    double start, duration;
};

// An empty list of pieces has two meanings that the last field tells apart: the take missed the
// clip, which stays visible, or covered all of it, which leaves it hidden with nothing in its
// place.
struct GeometryCase
{
    const char* what;
    double clipStart, clipDuration, takeStart;
    int takeSamples;
    std::vector<Span> pieces;   // in the order they were made
    bool coveredHidden;
};

// Inheriting the fixture lets a test with one scene use the rig's members directly. Tests that
// loop over a table build a fresh OverdubFixture per case instead, so no clip or file of one case
// is covered or counted in the next.
class OverdubPieces : public ::testing::Test, public OverdubFixture
{
};

// The clip lies from 1.0 s to 4.0 s and the take from 2.0 s to 2.5 s, so 1.0 to 2.0 s remains on
// the left and 2.5 to 4.0 s on the right. The covered clip is hidden and transient but still in
// the list, which is why its audio can be compared below.
TEST_F (OverdubPieces, OverTheMiddleOfAClipTwoPiecesWithNewIdsTakeItsPlaceAndItStaysForUndo)
{
    auto& covered = placeClipWithState (1.0, 3.0, indexedAudio (2, 132300), nullptr);
    timeline.setCurrentClip (&covered);
    auto& take = recordTake (2.0, 22050);

    EXPECT_TRUE (covered.hidden);
    EXPECT_TRUE (covered.transient);
    EXPECT_EQ (timeline.getCurrentClip(), &take);
    EXPECT_EQ (timeline.getPreviousClip(), nullptr) << "the covered clip is not switched back to";

    // This relies on the take joining the list before its pieces do, left piece first.
    const auto made = piecesAfter (take);
    ASSERT_EQ (made.size(), 2u);
    const TimelineClip& left = *made[0];
    const TimelineClip& right = *made[1];
    // Serials run on from the covered clip's in the order of joining: the take first, then its
    // pieces from left to right.
    EXPECT_EQ (take.serial, 2);
    EXPECT_EQ (left.serial, 3);
    EXPECT_EQ (right.serial, 4);
    // Each piece owns a file that holds just its own range, so its source starts at 0 and it
    // counts as untrimmed, although it shows only part of the covered clip.
    for (const auto* piece : { &left, &right })
    {
        EXPECT_TRUE (std::regex_match (piece->id.toStdString(), std::regex ("[0-9a-f]{32}")));
        EXPECT_NE (piece->id, covered.id);
        EXPECT_EQ (piece->name, covered.name);
        EXPECT_TRUE (piece->placed && ! piece->hidden && ! piece->trimmed);
        EXPECT_EQ (piece->sourceStart, 0.0);
        EXPECT_TRUE (juce::File (piece->sourcePath).existsAsFile());
    }
    EXPECT_NE (left.id, right.id);

    // Each piece holds the covered clip's audio from where it lies.
    EXPECT_DOUBLE_EQ (left.start, 1.0);
    EXPECT_DOUBLE_EQ (left.duration, 1.0);
    ASSERT_EQ (left.original->getNumSamples(), 44100);
    // The left piece starts where the clip did, so both use the same index. The last sample is
    // compared because a cut that is off by one would show there.
    EXPECT_FLOAT_EQ (left.original->getSample (1, 44099), covered.original->getSample (1, 44099));
    EXPECT_DOUBLE_EQ (right.start, 2.5);
    EXPECT_DOUBLE_EQ (right.duration, 1.5);
    ASSERT_EQ (right.original->getNumSamples(), 66150);
    // The right piece starts 1.5 s into the clip, 2.5 - 1.0, which is sample 66150. Its sample 999
    // is therefore the clip's 67149.
    EXPECT_FLOAT_EQ (right.original->getSample (0, 0), covered.original->getSample (0, 66150));
    EXPECT_FLOAT_EQ (right.original->getSample (0, 999), covered.original->getSample (0, 67149));

    // One "Record clip" step: the covered clip left, the take and its pieces joined.
    ASSERT_EQ (processor.listChanges.size(), 1u);
    EXPECT_EQ (processor.listChanges[0].label, "Record clip");
    EXPECT_EQ (idsText (processor.listChanges[0].before), "[\"" + covered.id + "\"]");
    EXPECT_EQ (idsText (processor.listChanges[0].after), "[\"" + take.id + "\", \"" + left.id + "\", \"" + right.id + "\"]");
}

// Each case runs with the processor's primary flag off and on and expects the same geometry from
// both.
TEST_F (OverdubPieces, WhatATakeLeavesOfAClipInEveryInstanceKind)
{
    // A quarter of a sample, in seconds. The first two cases lie on either side of it: an overlap
    // of 0.2 samples leaves the clip alone, while 0.3 samples hides it and moves the start of what
    // remains.
    const auto quarter = 0.25 / rate;
    // A take of 22050 samples lasts 0.5 s, so one starting at 0.5 s plus 0.2 samples ends 0.2
    // samples past the clip's start at 1.0 s. Without that fraction it ends exactly on the start,
    // and touching does not count as covering.
    const GeometryCase cases[] = {
        { "overlapping a fifth of a sample", 1.0, 1.0, 0.5 + 0.2 / rate, 22050, {}, false },
        { "overlapping three tenths of a sample", 1.0, 1.0, 0.5 + 0.3 / rate, 22050, { { 1.0 + 0.3 / rate, 1.0 - 0.3 / rate } }, true },
        { "ending where the clip starts", 1.0, 1.0, 0.5, 22050, {}, false },
        { "over the clip's start", 1.0, 1.0, 0.5, 44100, { { 1.5, 0.5 } }, true },
        { "over the clip's end", 1.0, 1.0, 1.5, 44100, { { 1.0, 0.5 } }, true },
        { "covering it entirely", 1.0, 0.5, 0.5, 66150, {}, true },
        { "exactly over it", 1.0, 1.0, 1.0, 44100, {}, true },
    };
    ASSERT_LT (0.2 / rate, quarter);
    for (const bool primary : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (primary ? " in getQORM" : " in a plug-in"));
            OverdubFixture rig;
            rig.processor.primary = primary;
            // The audio is made as long as the clip's duration, rounded to whole samples, so that
            // a cut is decided by the placement and not by audio that runs out early.
            auto& covered = rig.placeClipWithState (c.clipStart, c.clipDuration,
                                                    indexedAudio (1, (int) std::llround (c.clipDuration * rate)), nullptr);
            auto& take = rig.recordTake (c.takeStart, c.takeSamples);
            EXPECT_DOUBLE_EQ (take.duration, c.takeSamples / rate) << "an overdub take is not cut at the clips it covers";
            EXPECT_EQ (covered.hidden, c.coveredHidden);
            EXPECT_EQ (covered.transient, c.coveredHidden);

            const auto made = rig.piecesAfter (take);
            // The count must match before the loop, which indexes the expected pieces by the
            // position of the made ones.
            ASSERT_EQ (made.size(), c.pieces.size());
            for (size_t i = 0; i < made.size(); ++i)
            {
                // Piece bounds come from sums and differences of doubles, so they may miss the
                // written value by a rounding error. The tolerance is still millions of times
                // smaller than a sample, which lasts about 2.3e-5 s.
                EXPECT_NEAR (made[i]->start, c.pieces[i].start, 1.0e-12);
                EXPECT_NEAR (made[i]->duration, c.pieces[i].duration, 1.0e-12);
            }
        }
}

// The take runs from the middle of the first clip to 0.5 s into the second. The first keeps only
// its left part and the second only its right, so there are two pieces and not four.
TEST_F (OverdubPieces, ATakeOverTwoClipsSplitsBothInClipOrder)
{
    auto& first = placeClipWithState (0.0, 1.0, indexedAudio (1, 44100), nullptr);
    auto& second = placeClipWithState (1.5, 1.0, indexedAudio (1, 44100, 2.0f), nullptr);
    auto& take = recordTake (0.5, 66150);   // 0.5 s to 2.0 s

    EXPECT_TRUE (first.hidden && second.hidden);
    const auto made = piecesAfter (take);
    ASSERT_EQ (made.size(), 2u);
    EXPECT_DOUBLE_EQ (made[0]->start, 0.0);
    EXPECT_DOUBLE_EQ (made[0]->duration, 0.5);
    EXPECT_DOUBLE_EQ (made[1]->start, 2.0);
    EXPECT_DOUBLE_EQ (made[1]->duration, 0.5);
    // The second clip starts at 1.5 s and its piece at 2.0 s, so the piece opens on the clip's
    // sample 0.5 * 44100 = 22050.
    EXPECT_FLOAT_EQ (made[1]->original->getSample (0, 0), second.original->getSample (0, 22050));
}

// A split is all or nothing across the clips a take covers. In each case the take stays in the
// list but hidden, the covered clips stay visible, and the timeline returns to the clip it was on.
TEST_F (OverdubPieces, APieceThatCannotBeMadeHidesTheTakeAndKeepsEveryClip)
{
    struct Case
    {
        const char* what;
        // Each case sets one of these flags, so a failure points to a single cause.
        bool secondStateUnusable, capturedFolderIsAFile, noDocuments;
    };
    const Case cases[] = {
        { "the second covered clip's state is no saved state", true, false, false },
        { "the captured clips folder is a plain file", false, true, false },
        { "there is no documents folder", false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OverdubFixture rig;
        auto& first = rig.placeClipWithState (0.0, 1.0, indexedAudio (1, 44100), nullptr);
        auto& second = rig.placeClipWithState (1.5, 1.0, indexedAudio (1, 44100), nullptr);
        // Only the second clip's state is spoiled. The first can still be split, so this case also
        // shows that a piece already made is given up when a later one fails.
        if (c.secondStateUnusable)
            second.savedState = juce::MemoryBlock ("not a state", 11);
        // A plain file under the folder's name keeps a directory from being created there. It has
        // to be in place before the take is recorded, since the split runs during that call.
        if (c.capturedFolderIsAFile)
        {
            ASSERT_TRUE (rig.capturedFolder().replaceWithText ("in the way"));
        }
        if (c.noDocuments)
            rig.processor.documents = juce::File();
        // Recording makes the take current, so the earlier current clip is set explicitly to give
        // the return to it something definite to be checked against.
        rig.timeline.setCurrentClip (&first);
        const auto clipsBefore = rig.timeline.getClips().size();

        auto& take = rig.recordTake (0.5, 66150);

        EXPECT_TRUE (take.hidden);
        EXPECT_FALSE (first.hidden || first.transient || second.hidden || second.transient);
        // The one added clip is the hidden take itself.
        EXPECT_EQ (rig.timeline.getClips().size(), clipsBefore + 1) << "no piece was kept";
        EXPECT_EQ (rig.timeline.getCurrentClip(), &first) << "back to the clip that was current";
        EXPECT_EQ (rig.processor.fields.clipId, first.id);
        EXPECT_EQ (rig.processor.notice, "Could not save the recording edit. The existing takes have been kept.");
        // Nothing visible changed, so there must be no step to undo.
        EXPECT_TRUE (rig.processor.listChanges.empty());
    }
}

// A clip whose result begins halfway: at 1 s of its 2 s, 1 s long. Its samples tell
// their index, so a piece's slice shows where it was taken from.
TEST_F (OverdubPieces, APieceTakesOnlyTheResultUnderItAlignedToItsSource)
{
    // The clip is placed at 0.0 s, so times on the timeline and in its source are the same
    // numbers, and the result lies from 1.0 s to 2.0 s in both.
    struct Case
    {
        const char* what;
        double takeStart;
        int takeSamples;
        // Per piece: processed length, its first sample's index in the clip's result, resultSourceStart.
        std::vector<std::tuple<int, int, double>> pieces;
    };
    // The first take spans 0.5 to 0.7 s: the left piece ends before the result and gets none, the
    // right gets all 44100 samples, starting 1.0 - 0.7 = 0.3 s into it. The second spans 1.2 to
    // 1.5 s: the left piece gets 0.2 s, or 8820 samples, still starting at 1.0 s, and the right
    // starts 0.5 s into the result, at index 22050, with no gap before it.
    const Case cases[] = {
        { "cut before the result", 0.5, 8820, { { 0, 0, 0.0 }, { 44100, 0, 0.3 } } },
        { "cut inside the result", 1.2, 13230, { { 8820, 0, 1.0 }, { 22050, 22050, 0.0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OverdubFixture rig;
        auto& covered = rig.placeClipWithState (0.0, 2.0, indexedAudio (1, 88200), indexedAudio (1, 44100, 5.0f));
        // This has to be set before the take is recorded, because the pieces are cut during that
        // call and take their alignment from it.
        covered.resultSourceStart = 1.0;
        auto& take = rig.recordTake (c.takeStart, c.takeSamples);

        const auto made = rig.piecesAfter (take);
        ASSERT_EQ (made.size(), c.pieces.size());
        for (size_t i = 0; i < made.size(); ++i)
        {
            const auto [length, from, resultStart] = c.pieces[i];
            SCOPED_TRACE ("piece " + juce::String ((int) i));
            // A piece that lies outside the result still gets a buffer, only one with no samples,
            // so the pointer is required for every piece.
            ASSERT_NE (made[i]->processed, nullptr);
            ASSERT_EQ (made[i]->processed->getNumSamples(), length);
            EXPECT_NEAR (made[i]->resultSourceStart, resultStart, 1.0e-12);
            // An empty slice has no first sample to read.
            if (length > 0)
            {
                EXPECT_FLOAT_EQ (made[i]->processed->getSample (0, 0), covered.processed->getSample (0, from));
            }
        }
    }
}

// A 3 s clip whose job still runs is overdubbed from 1.0 s to 1.5 s: its pieces wait
// for the job and take their slice of its result once the timer collects it. The result
// is as long as the clip, or starts and ends elsewhere on its source.
TEST_F (OverdubPieces, PiecesOfAClipWithARunningJobTakeTheirSliceOfItsResult)
{
    // The left piece covers 0.0 to 1.0 s of the clip and the right one 1.5 to 3.0 s. A slice is
    // the overlap of that range with the range of the result.
    struct Slice
    {
        int length, from;   // samples, and where they start in the result
        double resultSourceStart;
    };
    struct Case
    {
        const char* what;
        double resultSourceStart;
        int resultSamples;
        Slice left, right;
    };
    // In the second case the left piece gets 0.5 to 1.0 s, placed 0.5 s into it, and the right
    // gets 1.5 to 2.0 s, which starts (1.5 - 0.5) * 44100 = 44100 samples into the result. In the
    // third the result lasts 1.2 s and ends before the right piece starts at 1.5 s.
    const Case cases[] = {
        { "a result of the whole clip", 0.0, 132300, { 44100, 0, 0.0 }, { 66150, 66150, 0.0 } },
        { "a result from 0.5 s to 2.0 s", 0.5, 66150, { 22050, 0, 0.5 }, { 22050, 44100, 0.0 } },
        { "a result that ends before the right piece", 0.0, 52920, { 44100, 0, 0.0 }, { 0, 0, 0.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OverdubFixture rig;
        auto& parent = rig.placeClipWithState (0.0, 3.0, indexedAudio (1, 132300), nullptr);
        // The reference points into the processor that the clip owns. It stays valid only until
        // the timer collects the result and lets that processor go, so it is not used after that
        // call.
        auto& q = rig.giveProcessor (parent);
        auto& take = rig.recordTake (1.0, 22050);
        EXPECT_TRUE (parent.hidden);
        EXPECT_EQ (q.statesSaved, 1) << "the covered clip's state is its job's latest";

        const auto made = rig.piecesAfter (take);
        ASSERT_EQ (made.size(), 2u);
        TimelineClip& left = *made[0];
        TimelineClip& right = *made[1];
        EXPECT_EQ (left.pendingParent, parent.id);
        EXPECT_EQ (right.pendingParent, parent.id);
        // The offset is where the piece begins within its parent, in seconds. It is what later
        // places the piece's slice in the result.
        EXPECT_DOUBLE_EQ (left.parentOffset, 0.0);
        EXPECT_DOUBLE_EQ (right.parentOffset, 1.5);
        // A copy of the path, because the piece's own one is expected to change when the result
        // arrives.
        const auto rightFileBefore = right.sourcePath;

        rig.timeline.timerCallback();
        EXPECT_EQ (left.pendingParent, parent.id) << "the job still runs";

        // The left piece is current when the result arrives: the processor shows its slice.
        rig.timeline.switchToClip (left);
        // The test keeps its own copy of the result, since the one passed on is moved into the
        // processor, which is gone when the slices are compared.
        auto result = *indexedAudio (1, c.resultSamples, 4.0f);
        finishJob (q, result, c.resultSourceStart);
        rig.timeline.timerCallback();
        // The job's processor is released once its result has been handed out. Asserting it here
        // also confirms that this timer call did collect the job.
        ASSERT_EQ (parent.ownProcessor, nullptr);

        for (const auto& [piece, slice] : { std::pair<TimelineClip*, Slice> { &left, c.left }, { &right, c.right } })
        {
            SCOPED_TRACE (piece == &left ? "left piece" : "right piece");
            EXPECT_TRUE (piece->pendingParent.isEmpty());
            ASSERT_NE (piece->processed, nullptr);
            ASSERT_EQ (piece->processed->getNumSamples(), slice.length);
            // A piece that the result missed stops waiting all the same, but takes no voice label
            // and skips the checks of its saved state.
            if (slice.length == 0)
            {
                EXPECT_TRUE (piece->voiceLabel.isEmpty()) << "nothing of the result reached it";
                continue;
            }
            EXPECT_NEAR (piece->resultSourceStart, slice.resultSourceStart, 1.0e-12);
            EXPECT_FLOAT_EQ (piece->processed->getSample (0, 0), result.getSample (0, slice.from));
            // Checking the last sample as well as the first catches a slice that starts correctly
            // but runs with the wrong length or stride.
            EXPECT_FLOAT_EQ (piece->processed->getSample (0, slice.length - 1), result.getSample (0, slice.from + slice.length - 1));
            EXPECT_EQ (piece->voiceLabel, "Alto voice");
            EXPECT_FLOAT_EQ (piece->blend, 0.6f);

            const auto tree = juce::ValueTree::fromXml (*readBinaryXml (piece->savedState));
            // The blend is saved twice, as a property of the root and as the value of the
            // parameter child, and both must follow the result. The casts bring the stored double
            // back to float precision, where 0.6f compares equal.
            EXPECT_FLOAT_EQ ((float) (double) tree["standaloneClipBlend"], 0.6f);
            EXPECT_FLOAT_EQ ((float) (double) tree.getChildWithProperty ("id", "blend")["value"], 0.6f);
            const auto workspace = juce::JSON::parse (tree["workspace"].toString());
            EXPECT_EQ (workspace["resultJobId"].toString(), "job-7");
            EXPECT_EQ (workspace["resultVoice"].toString(), "Alto");
            EXPECT_EQ (idsText (workspace["inheritedHistoryJobs"]), "[\"job-7\"]");
            EXPECT_EQ ((double) tree["standaloneResultSourceStart"], piece->resultSourceStart);

            // The path is read from the saved state and not from the clip, so this shows that a
            // reloaded project would find the slice on disk.
            const juce::File processedFile (tree["processedRecordingFilePath"].toString());
            double fileRate = 0.0;
            EXPECT_EQ (readWav (processedFile, fileRate).getNumSamples(), slice.length) << "its audio was written again";
        }
        // When a slice arrived the piece's source was written to a new path as well. Otherwise the
        // comparison is with an empty string and only asks that the piece still has a file.
        EXPECT_NE (right.sourcePath, c.right.length > 0 ? rightFileBefore : juce::String());

        // The left piece was current throughout, so the main processor must hold the left slice
        // and not the whole result.
        EXPECT_EQ (rig.timeline.getCurrentClip(), &left);
        EXPECT_TRUE (rig.processor.hasResult);
        EXPECT_EQ (rig.processor.result.getNumSamples(), c.left.length);
        EXPECT_EQ (rig.processor.workspace["resultJobId"].toString(), "job-7");
    }
}

// The clip lies from 1.0 to 3.0 s and the take from 1.5 to 2.0 s, so the right piece examined here
// runs from 2.0 to 3.0 s.
TEST_F (OverdubPieces, APiecesFilesAndStateComeFromFreshIdsAndCarryItsPlacement)
{
    processor.primary = true;
    auto& covered = placeClipWithState (1.0, 2.0, indexedAudio (2, 88200), indexedAudio (2, 88200, 3.0f), 0.7f,
                                        R"({"clipId":"../../outside","resultSettings":{"voice":"Alto"}})");
    // The id is replaced after the clip was placed, to match the one in its workspace. Both
    // contain path parts, so a file name built from either would land outside the captured clips
    // folder.
    covered.id = "../../outside";
    auto& take = recordTake (1.5, 22050);

    const auto made = piecesAfter (take);
    ASSERT_EQ (made.size(), 2u);
    const TimelineClip& right = *made[1];
    ASSERT_DOUBLE_EQ (right.start, 2.0);

    const auto state = readBinaryXml (right.savedState);
    ASSERT_NE (state, nullptr);
    const auto tree = juce::ValueTree::fromXml (*state);
    EXPECT_EQ ((double) tree["clipPositionSampleRate"], rate);
    EXPECT_EQ ((double) tree["standaloneClipSourceStart"], 0.0);
    EXPECT_EQ ((double) tree["standaloneClipViewDuration"], -1.0);
    EXPECT_EQ ((double) tree["standaloneResultSourceStart"], 0.0);
    EXPECT_EQ (tree["processedFileRecovery"].toString(), "null");
    // Start and end are saved in seconds and in samples, which must agree: 2.0 s is sample 88200
    // and 3.0 s is 132300.
    for (const auto& [type, seconds] : { std::pair { "startPos", 2.0 }, std::pair { "endPos", 3.0 } })
    {
        SCOPED_TRACE (type);
        const auto position = tree.getChildWithName (type);
        ASSERT_TRUE (position.isValid());
        EXPECT_EQ ((double) position["bpm"], 120.0);
        EXPECT_EQ ((double) position["timeInSeconds"], seconds);
        EXPECT_EQ ((juce::int64) position["timeInSamples"], (juce::int64) std::llround (seconds * rate));
    }

    // The workspace belongs to the piece, and getQORM records the range its result covers.
    const auto workspace = juce::JSON::parse (tree["workspace"].toString());
    EXPECT_EQ (workspace["clipId"].toString(), right.id);
    // The range counts from the start of the piece's own audio, so it is 0.0 to 1.0 s although the
    // piece lies at 2.0 s on the timeline.
    EXPECT_EQ ((double) workspace["resultSettings"]["sourceRange"]["start"], 0.0);
    EXPECT_EQ ((double) workspace["resultSettings"]["sourceRange"]["duration"], 1.0);

    // Named by fresh ids inside the captured clips folder, whatever the clip's id said.
    const juce::String paths[] = { tree["userRecordingFilePath"].toString(), tree["processedRecordingFilePath"].toString() };
    EXPECT_EQ (right.sourcePath, paths[0]);
    for (const auto& path : paths)
    {
        SCOPED_TRACE (path);
        const juce::File file (path);
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (file.getParentDirectory(), capturedFolder());
        EXPECT_TRUE (std::regex_match (file.getFileName().toStdString(), std::regex ("[0-9a-f]{32}-(original|processed)\\.wav")));
        // The id in a file name is a separate one, so it does not reveal or depend on the piece's
        // id.
        EXPECT_FALSE (file.getFileName().contains (right.id));
    }
    EXPECT_EQ (capturedFolder().getParentDirectory(), processor.documents);
    double fileRate = 0.0;
    const auto written = readWav (juce::File (paths[0]), fileRate);
    EXPECT_EQ (fileRate, rate);
    ASSERT_EQ (written.getNumSamples(), 44100);
    // The piece begins 1.0 s into the clip, so its sample 10 is the clip's 44100 + 10. Reading
    // channel 1 also shows that the second channel was written.
    EXPECT_FLOAT_EQ (written.getSample (1, 10), covered.original->getSample (1, 44110));
}
} // namespace
} // namespace qorm
