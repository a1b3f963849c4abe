/*
 * Edits a small song as a host would and checks which clip record, and which rendered result, the
 * regions end up with. Tests usually plant a record with its result on the Verse region, run a
 * document edit and then ask two separate questions: clipRecordFor gives the record matched to a
 * region, playing gives the result it sounds with. The table-driven tests build a new ClipSong
 * inside their loops, so no case sees records, ids or reported changes from the case before. The
 * last two tests turn to the record lookup itself and to setting records and results by hand.
 */
#include "tests/ara/ClipSong.h"

#include "core/WorkspaceUndoHistory.h"

#include <functional>

namespace qorm::test
{
namespace
{
// A clip's expected place, in seconds: its start on the timeline, how far into the clip's audio
// the region begins, and how long the region lasts. sequenceOrder is 0 for the sequence the Verse
// is on and 1 for the doubles.
struct Placement
{
    double playbackStart, regionStart, regionDuration;
    int sequenceOrder;
};

void expectPlacement (const AraArchivedClip& clip, const Placement& expected)
{
    EXPECT_DOUBLE_EQ (clip.playbackStart, expected.playbackStart);
    EXPECT_DOUBLE_EQ (clip.regionStart, expected.regionStart);
    EXPECT_DOUBLE_EQ (clip.regionDuration, expected.regionDuration);
    EXPECT_EQ (clip.sequenceOrder, expected.sequenceOrder);
}

TEST (DocumentControllerEdits, MovedAndTrimmedRegionsKeepTheirRecordAndItsResult)
{
    struct Case
    {
        const char* name;
        std::function<void (ClipSong&)> edit;
        Placement expected;
    };
    // The Verse starts at 1.0 s and lasts 2.0 s from the beginning of its clip. Trimming its start
    // to 1.75 therefore cuts 1.75 - 1.0 = 0.75 s off the front, which becomes regionStart. In the
    // last case the trim starts at 3.0, where the move had put the region, so nothing is cut from
    // the front and only the length drops to 1.0.
    const Case cases[] = {
        { "move", [] (ClipSong& s) { s.doc.move (s.verse, 1.5); }, { 1.5, 0.0, 2.0, 0 } },
        { "trim", [] (ClipSong& s) { s.doc.trim (s.verse, 1.75, 1.5); }, { 1.75, 0.75, 1.5, 0 } },
        { "move, then trim from the end", [] (ClipSong& s) { s.doc.move (s.verse, 3.0); s.doc.trim (s.verse, 3.0, 1.0); }, { 3.0, 0.0, 1.0, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClipSong song;
        const auto clip = song.plant ("Verse", 0.5f);
        c.edit (song);
        expectPlacement (*clip, c.expected);
        // Both checks compare pointers: an edit that swapped in a copy with equal values would
        // fail here.
        EXPECT_EQ (song.playing ("Verse"), clip);
        EXPECT_EQ (song.controller.clipRecordFor (song.region ("Verse")), clip);
        // Moving or trimming reuses the existing result, so the host must not be told that the
        // modification's content changed.
        EXPECT_TRUE (song.modificationContentChanges().isEmpty());
        song.expectNoViolation();
    }
}

TEST (DocumentControllerEdits, AStretchBeyondTwoSamplesTakesTheResultOff)
{
    struct Case
    {
        double extraSamples;
        bool plays;
    };
    // At 48 kHz one sample is 1/48000 s, so the first case stretches the 2.0 s region by a single
    // sample and keeps playing. 2.5 samples is just past the tolerance, and 48000 samples makes
    // the region a full second longer, 3.0 s.
    for (const auto& c : { Case { 1.0, true }, Case { 2.5, false }, Case { 48000.0, false } })
    {
        SCOPED_TRACE (c.extraSamples);
        ClipSong song;
        const auto clip = song.plant ("Verse", 0.5f);
        song.doc.timeStretch (song.verse, 2.0 + c.extraSamples / 48000.0);
        EXPECT_EQ (song.playing ("Verse") != nullptr, c.plays);
        EXPECT_EQ (song.controller.clipRecordFor (song.region ("Verse")) != nullptr, c.plays);
        // The record stays with its modification; stretched back, the region shows it again.
        EXPECT_EQ (song.controller.clipRecordsOf (song.region ("Verse")->getAudioModification()).size(), 1u);
        song.doc.timeStretch (song.verse, 2.0);
        // The very same object plays again, so the result was only set aside while the length did
        // not fit, not thrown away and replaced.
        EXPECT_EQ (song.playing ("Verse"), clip);
        song.expectNoViolation();
    }
}

TEST (DocumentControllerEdits, ASplitGivesTheNewPieceAFreshCopyAndBothPlay)
{
    ClipSong song;
    const auto original = song.plant ("Verse", 0.5f);
    // The cut at 2.0 s falls halfway through the Verse, which runs from 1.0 to 3.0 s. The Verse
    // keeps the first second and its own record; the Chorus starts at 2.0 on the timeline and 1.0
    // into the clip.
    song.doc.split (song.verse, 2.0, "Chorus");

    EXPECT_EQ (song.playing ("Verse"), original);
    expectPlacement (*original, { 1.0, 0.0, 1.0, 0 });
    const auto piece = song.playing ("Chorus");
    ASSERT_NE (piece, nullptr);
    // The piece needs an id of its own, because records are looked up by id and undo entries are
    // filed under it.
    EXPECT_NE (piece->clipId, original->clipId);
    expectPlacement (*piece, { 2.0, 1.0, 1.0, 0 });
    // The processed audio came along with the copy: 0.5 is the value planted on the Verse.
    EXPECT_EQ (piece->processed.getSample (1, 7), 0.5f);
    EXPECT_EQ (song.modificationContentChanges(), juce::StringArray ({ "Take edit 30" }));
    // Delivered once: the next idle call has nothing more.
    EXPECT_EQ (song.modificationContentChanges().size(), 1);
    song.expectNoViolation();
}

TEST (DocumentControllerEdits, ADuplicateOnAClonedModificationTakesACopy)
{
    ClipSong song;
    const auto original = song.plant ("Verse", 0.5f);
    // Kept as a reference because it is duplicated again below and because its cloned
    // modification's name is needed for the expected change.
    auto& copy = song.doc.duplicate (song.verse, 6.0, "Verse copy");

    EXPECT_EQ (song.playing ("Verse"), original);
    const auto duplicated = song.playing ("Verse copy");
    ASSERT_NE (duplicated, nullptr);
    EXPECT_NE (duplicated->clipId, original->clipId);
    expectPlacement (*duplicated, { 6.0, 0.0, 2.0, 0 });
    // The clone holds exactly one record, the copy. The original's record must not show up there
    // as well.
    EXPECT_EQ (song.controller.clipRecordsOf (song.region ("Verse copy")->getAudioModification()),
               std::vector<std::shared_ptr<AraArchivedClip>> { duplicated });
    // Only the clone is reported as changed; the original's modification kept what it had.
    EXPECT_EQ (song.modificationContentChanges(), juce::StringArray ({ copy.modification->name + " 30" }));

    // The duplicate of a duplicate takes a copy of the copy.
    song.doc.duplicate (copy, 9.0, "Copy of the copy");
    const auto second = song.playing ("Copy of the copy");
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second->clipId, duplicated->clipId);
    song.expectNoViolation();
}

// Some DAWs put the piece a split cuts off on a modification of its own.
TEST (DocumentControllerEdits, APieceOnAnotherModificationTakesTheClipOnlyWhenThePiecesTile)
{
    struct Case
    {
        const char* name;
        bool trimVerse;
        AraPlacement piece;
        bool takesClip;
    };
    // The clip covers 0 to 2 s of the take and stands at 1.0 on the timeline. In the first case
    // the Verse keeps 0 to 1 and the piece brings 1 to 2 at 2.0 s, right where the Verse now ends.
    // In the second the Verse is untrimmed, so the piece at 1.5 to 2.5 s lies on top of it. In the
    // third the audio would continue the Verse, but it stands at 8.0 instead of 2.0.
    const Case cases[] = {
        { "split: the two pieces cover the clip end to end", true, AraPlacement::of (1.0, 1.0, 2.0), true },
        { "overlapping where the clip stands", false, AraPlacement::of (0.5, 1.0, 1.5), false },
        { "elsewhere on the timeline", true, AraPlacement::of (1.0, 1.0, 8.0), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClipSong song;
        song.plant ("Verse", 0.5f);
        auto& pieceEdit = song.doc.addAudioModification (song.take, "Take piece");
        {
            // Holds one host edit open to the end of the block, so the trim and the new region
            // arrive together. Whether the pieces tile can only be judged once both are in place,
            // so the checks wait until the guard is gone.
            const juce::ARAEditGuard oneEdit (song.doc.getController());
            if (c.trimVerse)
                song.doc.trim (song.verse, 1.0, 1.0);
            song.doc.addPlaybackRegion (pieceEdit, song.vocals, c.piece, "Piece");
        }
        EXPECT_EQ (song.playing ("Piece") != nullptr, c.takesClip);
        EXPECT_EQ (song.modificationContentChanges(), c.takesClip ? juce::StringArray ({ "Take piece 30" }) : juce::StringArray());
        EXPECT_NE (song.playing ("Verse"), nullptr);
        song.expectNoViolation();
    }
}

TEST (DocumentControllerEdits, ACopyTakesTheClipItLiesInsideAndNoneWhenTwoTie)
{
    {
        SCOPED_TRACE ("inside wins");
        ClipSong song;
        // Another clip whose audio spans the whole take, aligned with where the copy lands.
        song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (3.0, 1.0, 13.0), "Outro");
        const auto verse = song.plant ("Verse", 0.5f);
        // Built by hand instead of planted, since its source start and unprocessed audio have to
        // be changed before the controller receives it.
        const auto outro = clipRecordOn (*song.region ("Outro"), 0.75f);
        outro->sourceStart = 0.0;
        outro->unprocessed = constantBuffer (2, 4 * 48000, 0.25f);
        song.controller.setClipRecord (song.region ("Outro"), outro);

        // The copy plays 0 to 2 s of the take at 10.0, an offset of 10. The Outro has the same
        // offset, 13.0 - 3.0, but its region shows only 3 to 4 s, whereas the Verse's region shows
        // exactly the copied stretch.
        song.doc.copyToSequence (song.verse, song.vocals, 10.0, "Verse again");
        const auto copy = song.playing ("Verse again");
        ASSERT_NE (copy, nullptr);
        // 0.5 identifies the Verse's audio; the Outro's result would read 0.75.
        EXPECT_EQ (copy->processed.getSample (0, 0), 0.5f);
        EXPECT_NE (copy->clipId, verse->clipId);
        EXPECT_EQ (song.modificationContentChanges(), juce::StringArray ({ "Take edit 30" }));
        song.expectNoViolation();
    }
    {
        SCOPED_TRACE ("a tie");
        ClipSong song;
        song.doc.addPlaybackRegion (song.edit, song.doubles, AraPlacement::of (0.0, 2.0, 5.0), "Verse double");
        song.plant ("Verse", 0.5f);
        song.plant ("Verse double", 0.75f);

        // Both planted clips show 0 to 2 s of the take, just as the new region does, so neither
        // fits better. The region then gets no record and no result instead of an arbitrary one of
        // the two.
        song.doc.copyToSequence (song.verse, song.doubles, 9.0, "Verse third");
        EXPECT_EQ (song.playing ("Verse third"), nullptr);
        EXPECT_EQ (song.controller.clipRecordFor (song.region ("Verse third")), nullptr);
        // Still the two planted records: the tie created no third.
        EXPECT_EQ (song.controller.clipRecordsOf (song.region ("Verse")->getAudioModification()).size(), 2u);
        EXPECT_TRUE (song.modificationContentChanges().isEmpty());
        song.expectNoViolation();
    }
}

TEST (DocumentControllerEdits, NewAudioUnderASourceDropsItsRecordsAndUndoEntries)
{
    struct Case
    {
        const char* name;
        std::function<void (ClipSong&)> edit;
        bool dropped;
    };
    // The first four cases replace the audio; the new rate and the new channel count keep the
    // number of samples, so each is noticed by itself. The last two differ only in the flag saying
    // whether the signal stayed the same, and only a true flag lets the records live.
    const Case cases[] = {
        { "new sample count", [] (ClipSong& s) { s.doc.replaceAudio (s.take, makeAraTestTone (2, 3 * 48000, 48000.0), 48000.0); }, true },
        { "new rate", [] (ClipSong& s) { s.doc.replaceAudio (s.take, makeAraTestTone (2, 4 * 48000, 44100.0), 44100.0); }, true },
        { "new channels", [] (ClipSong& s) { s.doc.replaceAudio (s.take, makeAraTestTone (1, 4 * 48000, 48000.0), 48000.0); }, true },
        { "new samples, same shape", [] (ClipSong& s) { s.doc.replaceAudio (s.take, makeAraTestTone (2, 4 * 48000, 48000.0, 330.0), 48000.0); }, true },
        { "content update", [] (ClipSong& s) { s.doc.updateContent (s.take, false); }, true },
        { "content update, signal unchanged", [] (ClipSong& s) { s.doc.updateContent (s.take, true); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClipSong song;
        const auto clip = song.plant ("Verse", 0.5f);
        auto& history = *song.controller.getDocumentShares().undoHistory;
        history.record ({ WorkspaceUndoHistory::clipWorkspace, clip->clipId, "Voice", "a", "b" });
        history.record ({ WorkspaceUndoHistory::clipPlacement, clip->clipId, "Move", "a", "b" });
        // An entry under a foreign id, which has to survive when the clip's own entries are
        // dropped.
        history.record ({ WorkspaceUndoHistory::clipWorkspace, "someone else", "Voice", "a", "b" });
        // Read before the edit, because the source takes a new id exactly when its records are
        // dropped.
        const auto sourceId = song.controller.sourceIdText (plugInSourceNamed (song.doc, "Take"));

        c.edit (song);
        auto* modification = song.region ("Verse")->getAudioModification();
        EXPECT_EQ (song.controller.clipRecordsOf (modification).empty(), c.dropped);
        EXPECT_EQ (song.playing ("Verse") == nullptr, c.dropped);
        EXPECT_EQ (history.isReferenced (clip->clipId), ! c.dropped);
        EXPECT_TRUE (history.isReferenced ("someone else"));
        EXPECT_EQ (song.controller.sourceIdText (plugInSourceNamed (song.doc, "Take")) != sourceId, c.dropped);
        song.expectNoViolation();
    }
}

TEST (DocumentControllerRecords, ARegionFindsItsRecordByIdThenPlacementThenAsTheOnlyFit)
{
    ClipSong song;
    song.doc.addPlaybackRegion (song.edit, song.doubles, AraPlacement::of (0.0, 2.0, 5.0), "Twin");
    auto* verse = song.region ("Verse");
    auto* twin = song.region ("Twin");
    auto clip = clipRecordOn (*verse, 0.5f);
    song.controller.setClipRecord (verse, clip);

    // Both regions play the same audio; only the one whose id it is shows it.
    EXPECT_EQ (song.controller.clipRecordFor (verse), clip);
    EXPECT_EQ (song.controller.clipRecordFor (twin), nullptr);
    // Standing where the twin stands, the record is the twin's by placement, and
    // still the verse's by its id.
    clip->playbackStart = twin->getStartInPlaybackTime();
    // The twin is on the doubles, whose order is 1, so the sequence has to match along with the
    // start time.
    clip->sequenceOrder = 1;
    EXPECT_EQ (song.controller.clipRecordFor (twin), clip);
    EXPECT_EQ (song.controller.clipRecordFor (verse), clip);

    // A record that fits one region alone is that region's, id or not. A state that
    // cannot be copied keeps the new region from taking a copy of its own.
    ClipSong lone;
    auto kept = clipRecordOn (*lone.region ("Verse"), 0.5f);
    // Without saved parameters the record cannot be copied, so the later checks can expect this
    // very object.
    kept->savedParams.reset();
    lone.controller.setClipRecord (lone.region ("Verse"), kept);
    const auto firstNumber = lone.controller.regionNumber (lone.region ("Verse"));
    EXPECT_EQ (lone.controller.regionNumber (lone.region ("Verse")), firstNumber);
    // The record outlives its region: it stays with the modification, where the next region finds
    // it.
    lone.doc.destroy (lone.verse);
    lone.doc.addPlaybackRegion (lone.edit, lone.doubles, AraPlacement::of (0.0, 2.0, 7.0), "Verse again");
    // Neither id nor placement matches, as the record was made at 1.0 s on another sequence. It is
    // found because no other region competes for it.
    EXPECT_EQ (lone.controller.clipRecordFor (lone.region ("Verse again")), kept);
    EXPECT_EQ (lone.playing ("Verse again"), kept);
    // A number is stable for the life of its region, and the new region gets a higher one instead
    // of inheriting the old.
    EXPECT_GT (lone.controller.regionNumber (lone.region ("Verse again")), firstNumber);
    song.expectNoViolation();
    lone.expectNoViolation();
}

TEST (DocumentControllerRecords, SettingARecordReplacesWhatStoodOnTheRegion)
{
    ClipSong song;
    auto* verse = song.region ("Verse");
    const auto first = song.plant ("Verse", 0.5f);
    const auto second = clipRecordOn (*verse, 0.75f);
    // Replaces the record alone. The first record leaves the modification's list, yet stays the
    // playing result until setRenderedResult is called.
    song.controller.setClipRecord (verse, second);
    EXPECT_EQ (song.controller.clipRecordsOf (verse->getAudioModification()), std::vector<std::shared_ptr<AraArchivedClip>> { second });
    EXPECT_EQ (song.controller.clipRecordFor (verse), second);

    // The result plays only once it is set as the region's result.
    EXPECT_EQ (song.playing ("Verse"), first);
    song.controller.setRenderedResult (verse, second);
    EXPECT_EQ (song.playing ("Verse"), second);
    song.controller.setRenderedResult (verse, nullptr);
    EXPECT_EQ (song.playing ("Verse"), nullptr);
}
} // namespace
} // namespace qorm::test
