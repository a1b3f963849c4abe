/*
 * Stores the clip records of one song into an archive and restores them into another song of the
 * same in-process host. Some tests take the archive bytes apart to check the layout, or damage
 * them and encode them again for the reader. Where a restore must change nothing, a
 * ControllerState is taken after planting and just before restoring, then compared afterwards.
 * Tests that expect records to arrive look them up by region name in the opened song. Each test
 * that shares a host between songs ends by asking that host for violations.
 */
#include "ara/ArchivedClipFiles.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/ara/ArchiveSong.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace qorm::test
{
namespace
{
// A length beyond the block is clamped to its size, so asking for 20 bytes of a 12-byte block
// gives all 12 instead of reading past the end.
juce::MemoryBlock prefixOf (const juce::MemoryBlock& bytes, size_t length)
{
    return { bytes.getData(), std::min (length, bytes.getSize()) };
}

// The audio of a WAV block, with its format.
struct WavBlock
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    unsigned int bits = 0;
    bool floating = false;
};

WavBlock readWavBlock (const juce::MemoryBlock& block)
{
    // The defaults double as the failure result: a block that does not parse as WAV comes back
    // with no channels and a rate of 0, which a later comparison with real audio reports as a
    // mismatch.
    WavBlock wav;
    juce::WavAudioFormat format;
    // The stream reads the block in place without copying it, so the block has to outlive the
    // reader. The final true makes the format delete the stream if it cannot open it; otherwise
    // the reader owns it.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (block, false), true));
    if (reader == nullptr)
        return wav;
    // The buffer takes its size from the reader first, because read() fills the space it is given
    // and does not grow it.
    wav.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&wav.audio, 0, wav.audio.getNumSamples(), 0, true, true);
    wav.rate = reader->sampleRate;
    wav.bits = reader->bitsPerSample;
    wav.floating = reader->usesFloatingPointData;
    return wav;
}

// Compares bit patterns, not values within a tolerance, so even 0.0 against -0.0 counts as a
// difference. The two shape checks come first because memcmp would otherwise read past the shorter
// buffer. Their ASSERT returns from this helper only; the calling test carries on.
void expectSameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < a.getNumChannels(); ++c)
        EXPECT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()), 0) << "channel " << c;
}

std::shared_ptr<AraRetainedRender> retainedRender (double rate, double start, int channels, int samples)
{
    auto retained = std::make_shared<AraRetainedRender>();
    retained->rate = rate;
    retained->start = start;
    // The two buffers hold different constants, so a store or restore that swapped them would show
    // up in the audio comparison. Both values are exact binary fractions and survive as floats
    // without rounding.
    retained->unprocessed = constantBuffer (channels, samples, 0.125f);
    retained->processed = constantBuffer (channels, samples, -0.375f);
    return retained;
}

// Two songs of one host: the one that saves and the one that opens.
struct TwoSongs
{
    // Declared before the songs because they are built from it: members are constructed in this
    // order and destroyed in reverse, so both songs are gone before the host is.
    std::unique_ptr<AraTestHost> host = makeInProcessQormHost();
    ArchiveSong saved { *host, "Saved" };
    ArchiveSong opened { *host, "Opened" };
};

TEST (DocumentArchive, ADocumentWithoutRecordsStoresTwelveBytesThatChangeNothing)
{
    TwoSongs songs;
    AraArchive archive;
    ASSERT_TRUE (songs.saved.document->store (archive));
    // Eight characters of magic, then a four-byte record count of zero. With no records to follow,
    // this is the whole archive.
    const char expected[] = { 'Q', 'O', 'R', 'M', 'A', 'R', 'A', '1', 0, 0, 0, 0 };
    EXPECT_EQ (archive.bytes, juce::MemoryBlock (expected, sizeof (expected)));

    songs.opened.plant ("Verse", 0.5f);
    // Taken after planting, so the comparison also proves that restoring zero records does not
    // clear the record already there.
    const auto before = ControllerState::of (songs.opened);
    EXPECT_TRUE (songs.opened.document->restore (archive));
    EXPECT_TRUE (ControllerState::of (songs.opened) == before);
    expectNoViolation (*songs.host);
}

TEST (DocumentArchive, AnEmptyStreamRestoresNothingAndAShortOneFails)
{
    TwoSongs songs;
    songs.saved.plant ("Verse", 0.5f);
    AraArchive whole;
    ASSERT_TRUE (songs.saved.document->store (whole));
    songs.opened.plant ("Verse", 0.25f);
    const auto before = ControllerState::of (songs.opened);

    // Covers each length too short for magic and count. Length 0 succeeds as an empty stream; 1 to
    // 11 must fail, including 8, where the magic is complete but the count is absent.
    for (size_t length = 0; length < 12; ++length)
    {
        SCOPED_TRACE (length);
        // The prefix keeps the archive ID of the whole, so the missing bytes are the only thing
        // that differs from a valid restore.
        const AraArchive prefix { prefixOf (whole.bytes, length), whole.documentArchiveId };
        EXPECT_EQ (songs.opened.document->restore (prefix), length == 0);
        EXPECT_TRUE (ControllerState::of (songs.opened) == before);
    }
    expectNoViolation (*songs.host);
}

TEST (DocumentArchive, RecordsAreLaidOutBlockByBlockAndTheVersionFollowsRetainedRenders)
{
    TwoSongs songs;
    auto verse = songs.saved.plant ("Verse", 0.5f);
    auto harmony = songs.saved.plant ("Harmony", -0.25f);
    // An empty buffer must still take up its place in the record: the fourth block is written with
    // zero bytes, as checked below, so the block count stays at four.
    verse->processed.setSize (0, 0);   // no result yet

    AraArchive first;
    ASSERT_TRUE (songs.saved.document->store (first));
    auto layout = ArchiveBytes::parse (first.bytes);
    ASSERT_TRUE (layout.complete);
    EXPECT_EQ (layout.magic, "QORMARA1");
    EXPECT_EQ (layout.count, 2);
    for (const auto& record : layout.records)
        EXPECT_EQ (record.size(), 4u);

    // The fields in the writer's order, the state verbatim, the audio as float WAVs at the record's rate.
    const auto fields = layout.fields (0);
    // The property set keeps insertion order, so joining the names into one string catches a
    // missing, extra or moved field in a single comparison.
    juce::StringArray keys;
    for (const auto& property : fields.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    EXPECT_EQ (keys.joinIntoString (","),
               "modification,rate,sourceStart,regionStart,regionDuration,sourceRate,sourceSamples,sourceChannels,blend,"
               "playbackStart,sequenceOrder,clipId");
    EXPECT_EQ (fields["modification"].toString(), songs.saved.takeEdit->persistentId);
    EXPECT_EQ (fields["clipId"].toString(), verse->clipId);
    EXPECT_EQ ((double) fields["rate"], 48000.0);
    EXPECT_EQ ((double) fields["sourceStart"], 0.5);
    // Three seconds at 48000 per second, so 144000 samples.
    EXPECT_EQ ((juce::int64) fields["sourceSamples"], 3 * 48000);
    EXPECT_EQ ((int) fields["sourceChannels"], 2);
    EXPECT_EQ ((double) fields["playbackStart"], 2.0);
    EXPECT_EQ ((int) fields["sequenceOrder"], songs.saved.region ("Verse")->getRegionSequence()->getOrderIndex());
    EXPECT_EQ (layout.records[0][1], verse->savedParams);
    const auto unprocessed = readWavBlock (layout.records[0][2]);
    EXPECT_TRUE (unprocessed.floating);
    EXPECT_EQ (unprocessed.bits, 32u);
    EXPECT_EQ (unprocessed.rate, 48000.0);
    expectSameAudio (unprocessed.audio, verse->unprocessed);
    EXPECT_EQ (layout.records[0][3].getSize(), 0u);
    const auto processed = readWavBlock (layout.records[1][3]);
    // The rate belongs to the record and not to the archive: Verse was written at 48000 and
    // Harmony at 44100 in the same store.
    EXPECT_EQ (processed.rate, 44100.0);
    expectSameAudio (processed.audio, harmony->processed);

    // One retained render makes every record six blocks long.
    harmony->retained = retainedRender (44100.0, 0.25, 1, 4410);
    AraArchive second;
    ASSERT_TRUE (songs.saved.document->store (second));
    layout = ArchiveBytes::parse (second.bytes);
    ASSERT_TRUE (layout.complete);
    EXPECT_EQ (layout.magic, "QORMARA2");
    for (const auto& record : layout.records)
        EXPECT_EQ (record.size(), 6u);
    // Verse has no retained render, yet it sits in the newer layout. It gets the two extra blocks
    // with zero bytes and no retained fields, which is how the reader can tell that there is
    // nothing to rebuild.
    EXPECT_FALSE (layout.fields (0).getDynamicObject()->hasProperty ("retainedRate"));
    // Sizes are unsigned, so a sum of zero means that both blocks are empty.
    EXPECT_EQ (layout.records[0][4].getSize() + layout.records[0][5].getSize(), 0u);
    EXPECT_EQ ((double) layout.fields (1)["retainedRate"], 44100.0);
    EXPECT_EQ ((double) layout.fields (1)["retainedStart"], 0.25);
    expectSameAudio (readWavBlock (layout.records[1][4]).audio, harmony->retained->unprocessed);
    expectSameAudio (readWavBlock (layout.records[1][5]).audio, harmony->retained->processed);

    // The host hears how far each went, one step per record, restore files included.
    EXPECT_EQ (songs.saved.document->getArchiving().takeProgress (true), (std::vector<float> { 0.5f, 1.0f, 0.5f, 1.0f }));

    // What the reader makes of it.
    ASSERT_TRUE (songs.opened.document->restore (second));
    // Two records give four steps on restoring, against two on storing. The second step has to be
    // exactly 0.5 and the last 1.0; the first and third are held only to being in ascending order,
    // with the first above zero.
    const auto restoring = songs.opened.document->getArchiving().takeProgress (false);
    ASSERT_EQ (restoring.size(), 4u);
    EXPECT_TRUE (std::is_sorted (restoring.begin(), restoring.end()));
    EXPECT_GT (restoring[0], 0.0f);
    EXPECT_EQ (restoring[1], 0.5f);
    EXPECT_EQ (restoring[3], 1.0f);
    const auto restoredVerse = songs.opened.records ("Verse");
    ASSERT_EQ (restoredVerse.size(), 1u);
    // The zero-byte block comes back as a buffer without samples, so a record that had no result
    // is restored as one that still has none.
    EXPECT_EQ (restoredVerse[0]->processed.getNumSamples(), 0);
    EXPECT_EQ (restoredVerse[0]->retained, nullptr);
    const auto restoredHarmony = songs.opened.records ("Harmony");
    ASSERT_EQ (restoredHarmony.size(), 1u);
    // An ASSERT and not an EXPECT, since the next lines dereference the pointer.
    ASSERT_NE (restoredHarmony[0]->retained, nullptr);
    EXPECT_EQ (restoredHarmony[0]->retained->start, 0.25);
    expectSameAudio (restoredHarmony[0]->retained->processed, harmony->retained->processed);
    expectNoViolation (*songs.host);
}

TEST (DocumentArchive, TheStoredBlendIsTheSavedStatesClampedAndNotTheRecords)
{
    struct Case
    {
        const char* parameter;      // the "blend" parameter's value, or null for none
        const char* standalone;     // "standaloneClipBlend", or null
        float stored;
    };
    // The parameter wins over the attribute, so "0.3" with "0.9" stores 0.3, and the attribute
    // counts only when there is no parameter. Finite values are clamped to 0 to 1: "1.5" becomes 1
    // and "-0.2" becomes 0. Values that are not finite, and a state with neither entry, give 1.
    const Case cases[] = {
        { "1.5", nullptr, 1.0f }, { "nan", nullptr, 1.0f }, { "-0.2", nullptr, 0.0f },   { "0.3", "0.9", 0.3f },
        { nullptr, "0.25", 0.25f }, { nullptr, "inf", 1.0f }, { nullptr, nullptr, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parameter != nullptr ? c.parameter : "-") + " / " + (c.standalone != nullptr ? c.standalone : "-"));
        // Fresh songs for each case, so index 0 below is this case's record and not one left by
        // the case before.
        TwoSongs songs;
        const auto clip = songs.saved.plant ("Verse", 0.5f);
        // A value that no case expects: if the store took the record's own blend instead of the
        // saved state's, each case would fail.
        clip->blend.store (0.7f);
        juce::XmlElement state ("savedParams");
        state.setAttribute ("workspace", "{}");
        if (c.standalone != nullptr)
            state.setAttribute ("standaloneClipBlend", c.standalone);
        if (c.parameter != nullptr)
        {
            auto* parameter = state.createNewChildElement ("PARAM");
            parameter->setAttribute ("id", "blend");
            parameter->setAttribute ("value", c.parameter);
        }
        // Replaces the state that planting gave the clip, so the blend entries written above are
        // the only ones the store can find.
        writeBinaryXml (state, clip->savedParams);

        AraArchive archive;
        ASSERT_TRUE (songs.saved.document->store (archive));
        const auto stored = ArchiveBytes::parse (archive.bytes).fields (0)["blend"];
        // The field is read as a double and narrowed before comparing, because 0.3 as a float and
        // 0.3 as a double are different numbers.
        EXPECT_EQ ((float) (double) stored, c.stored);
        // The restored record must carry the same clamped value, so saving and opening a song can
        // change a blend of 0.7 held only by the record.
        ASSERT_TRUE (songs.opened.document->restore (archive));
        EXPECT_EQ (songs.opened.records ("Verse").at (0)->blend.load(), c.stored);
    }
}

// The opening song holds records, an undo entry and a clip processor that a restore
// would replace.
struct BusySong
{
    // Planting has to come first: the undo entry needs the clip ID of the record it creates. The
    // clip processor is keyed by the Verse region, so a restore that touches that region has
    // something to drop.
    explicit BusySong (ArchiveSong& s) : song (s)
    {
        song.plant ("Verse", 0.75f);
        song.plant ("Harmony", 0.125f);
        auto& history = *song.controller.getDocumentShares().undoHistory;
        history.record ({ WorkspaceUndoHistory::clipWorkspace, song.records ("Verse")[0]->clipId, "Voice", "a", "b" });
        song.controller.clipProcessors[song.region ("Verse")] = std::make_unique<AudioPluginAudioProcessor> (true);
    }

    bool hasUndoEntry() const { return song.controller.getDocumentShares().undoHistory->peek (false).has_value(); }

    // Held by reference, so the song must outlive this object.
    ArchiveSong& song;
};

TEST (DocumentArchive, ARecordTheReaderRefusesFailsTheWholeRestoreAndChangesNothing)
{
    TwoSongs songs;
    songs.saved.plant ("Verse", 0.5f);
    songs.saved.plant ("Harmony", -0.25f);
    AraArchive archive;
    ASSERT_TRUE (songs.saved.document->store (archive));
    const auto layout = ArchiveBytes::parse (archive.bytes);
    ASSERT_TRUE (layout.complete);
    BusySong busy (songs.opened);
    const auto before = ControllerState::of (songs.opened);

    // Each damages the second record only: the first would restore.
    struct Case
    {
        const char* name;
        std::function<void (ArchiveBytes&)> damage;
    };
    // One bad sample among 22050, in a buffer that is otherwise valid, shows that the reader looks
    // at the samples and not just at the WAV header.
    auto nanAudio = constantBuffer (1, 22050, 0.5f);
    nanAudio.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    // Each case breaks one thing. The field cases change a single value; the audio cases replace a
    // block with a well-formed WAV. Harmony's rate is 44100, so a WAV that declares 48000
    // contradicts the record's own field. The last lambda captures its buffer by reference, so
    // that buffer has to live as long as this table.
    const Case cases[] = {
        { "sourceStart -0.5", [] (ArchiveBytes& a) { a.setField (1, "sourceStart", -0.5); } },
        { "sourceChannels 65", [] (ArchiveBytes& a) { a.setField (1, "sourceChannels", 65); } },
        { "clip id of 129", [] (ArchiveBytes& a) { a.setField (1, "clipId", juce::String::repeatedString ("a", 129)); } },
        { "WAV at another rate", [] (ArchiveBytes& a) { a.records[1][2] = wavBytes (constantBuffer (1, 22050, 0.25f), 48000.0); } },
        { "NaN sample", [&nanAudio] (ArchiveBytes& a) { a.records[1][3] = wavBytes (nanAudio, 44100.0); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A copy for each case, so that one case's damage is not still there when the next one
        // runs.
        auto damaged = layout;
        c.damage (damaged);
        EXPECT_FALSE (songs.opened.document->restore ({ damaged.bytes(), archive.documentArchiveId }));
        // Checked together with the undo entry after each refusal: Verse is valid and comes first,
        // so a reader that applied records as it went would already have replaced it here.
        EXPECT_TRUE (ControllerState::of (songs.opened) == before);
        EXPECT_TRUE (busy.hasUndoEntry());
    }

    // The archive itself replaces all three.
    ASSERT_TRUE (songs.opened.document->restore (archive));
    // Two records arrive but the revision rises by one, so a restore counts as a single change. It
    // is measured from the state before the refused attempts, which shows that none of them raised
    // it.
    EXPECT_EQ (songs.opened.controller.getRevision(), before.revision + 1);
    EXPECT_FALSE (busy.hasUndoEntry());
    EXPECT_TRUE (songs.opened.controller.clipProcessors.empty());
    // The opened song had its own Verse with its own clip ID; finding the saved one here shows a
    // replacement.
    EXPECT_EQ (songs.opened.records ("Verse").at (0)->clipId, songs.saved.records ("Verse").at (0)->clipId);
    expectNoViolation (*songs.host);
}

TEST (DocumentArchive, AFailingStreamFailsTheStoreAndTheRestore)
{
    TwoSongs songs;
    songs.saved.plant ("Verse", 0.5f);
    AraArchive archive;
    ASSERT_TRUE (songs.saved.document->store (archive));
    BusySong busy (songs.opened);
    const auto before = ControllerState::of (songs.opened);

    const auto size = (int64_t) archive.bytes.getSize();
    // Three places for the fault: the very first byte, byte 30, which lies beyond the twelve-byte
    // header among the record data, and the last byte. The last one matters most for restoring,
    // because nearly everything has been read by then and still nothing may be applied.
    for (const int64_t at : { int64_t (0), int64_t (12 + 8 + 10), size - 1 })
    {
        SCOPED_TRACE (at);
        AraArchive broken;
        // The store has to report the failure itself; what was written to the broken archive up to
        // that point is not examined.
        EXPECT_FALSE (songs.saved.document->store (broken, nullptr, AraArchiveFault::at (at)));
        EXPECT_FALSE (songs.opened.document->restore (archive, nullptr, AraArchiveFault::at (at)));
        EXPECT_TRUE (ControllerState::of (songs.opened) == before);
    }
    expectNoViolation (*songs.host);
}

TEST (DocumentArchive, AModificationTheFilterMapsToNothingLeavesItsOwnRecords)
{
    auto host = makeInProcessQormHost();
    ArchiveSong saved (*host, "Saved");
    ArchiveSong opened (*host, "Opened", 2);
    saved.plant ("Verse", 0.5f);
    saved.plant ("Harmony", -0.25f);
    AraArchive archive;
    ASSERT_TRUE (saved.document->store (archive));
    const auto ownHarmony = opened.plant ("Harmony", 0.125f);

    // Maps the modification that Verse belongs to and leaves out Harmony's, although the archive
    // holds records for both.
    const auto onlyTheTake = saved.mappingTo (opened, false);
    ASSERT_TRUE (opened.document->restore (archive, &onlyTheTake));
    ASSERT_EQ (opened.records ("Verse").size(), 1u);
    EXPECT_EQ (opened.records ("Verse")[0]->clipId, saved.records ("Verse")[0]->clipId);
    EXPECT_EQ (opened.playing ("Verse"), opened.records ("Verse")[0]);
    // Compares the pointers, so the record must be the very object planted above and not an equal
    // copy restored in its place.
    EXPECT_EQ (opened.records ("Harmony"), std::vector<std::shared_ptr<AraArchivedClip>> { ownHarmony });
    EXPECT_EQ (opened.playing ("Harmony"), ownHarmony);

    // A filter that maps nothing restores nothing, and succeeds.
    const auto before = ControllerState::of (opened);
    const AraHostDocument::RestoreFilter mappingNothing { false, {}, {} };
    EXPECT_TRUE (opened.document->restore (archive, &mappingNothing));
    EXPECT_TRUE (ControllerState::of (opened) == before);
    expectNoViolation (*host);
}

TEST (DocumentArchive, StoreRestoreAndStoreAgainKeepRecordsAudioAndBytes)
{
    auto host = makeInProcessQormHost();
    ArchiveSong saved (*host, "Saved");
    ArchiveSong opened (*host, "Opened", 3);
    const auto verse = saved.plant ("Verse", 0.5f);
    const auto harmony = saved.plant ("Harmony", -0.25f);
    // With one retained render in the song the archive takes the six-block layout, so the round
    // trip covers the retained blocks as well.
    harmony->retained = retainedRender (44100.0, 0.125, 1, 8820);
    AraArchive first;
    ASSERT_TRUE (saved.document->store (first));

    // Saved and opened modifications have different persistent IDs, so the mapping tells the
    // restore which one receives each record.
    const auto mapping = saved.mappingTo (opened);
    ASSERT_TRUE (opened.document->restore (first, &mapping));
    for (const auto& [name, original] : { std::pair { "Verse", verse }, std::pair { "Harmony", harmony } })
    {
        SCOPED_TRACE (name);
        const auto records = opened.records (name);
        ASSERT_EQ (records.size(), 1u);
        const auto& restored = *records[0];
        EXPECT_EQ (restored.clipId, original->clipId);
        EXPECT_EQ (restored.rate, original->rate);
        EXPECT_EQ (restored.sourceStart, original->sourceStart);
        EXPECT_EQ (restored.regionStart, original->regionStart);
        EXPECT_EQ (restored.regionDuration, original->regionDuration);
        EXPECT_EQ (restored.sourceSamples, original->sourceSamples);
        EXPECT_EQ (restored.sourceChannels, original->sourceChannels);
        EXPECT_EQ (restored.sequenceOrder, original->sequenceOrder);
        EXPECT_TRUE (restored.restoredFromArchive);
        expectSameAudio (restored.unprocessed, original->unprocessed);
        expectSameAudio (restored.processed, original->processed);
        // The restored record must also be the one the region plays, not just one that is listed
        // for it.
        EXPECT_EQ (opened.playing (name), records[0]);
    }

    // Stored from the opened song, so these bytes come from the restored records and show whatever
    // the reader lost or altered.
    AraArchive second;
    ASSERT_TRUE (opened.document->store (second));
    const auto a = ArchiveBytes::parse (first.bytes), b = ArchiveBytes::parse (second.bytes);
    ASSERT_TRUE (b.complete);
    EXPECT_EQ (b.magic, a.magic);
    ASSERT_EQ (b.count, a.count);
    for (size_t r = 0; r < a.records.size(); ++r)
    {
        SCOPED_TRACE (r);
        // Only the modification's ID and the state's paths to the restored files differ.
        auto fields = a;
        // Puts the new modification ID into a copy of the first archive. After that the whole
        // field block has to match byte for byte, which covers each remaining field without naming
        // it.
        fields.setField (r, "modification", b.fields (r)["modification"]);
        EXPECT_EQ (b.records[r][0], fields.records[r][0]);
        // Compared with the restored record's state and not with the first archive's, since the
        // restore rewrites the file path inside it. Records keep their order, so index 0 is Verse
        // and 1 is Harmony.
        EXPECT_EQ (b.records[r][1], opened.records (r == 0 ? "Verse" : "Harmony")[0]->savedParams);
        const auto state = readBinaryXml (b.records[r][1]);
        ASSERT_NE (state, nullptr);
        // The path has to name a file that exists in the archived clip folder, so the restored
        // state does not depend on the recording of the song that was saved.
        const juce::File restoredFile (state->getStringAttribute ("userRecordingFilePath"));
        EXPECT_TRUE (restoredFile.existsAsFile());
        EXPECT_EQ (restoredFile.getParentDirectory(), defaultArchivedClipFolder());
        // Blocks 2 to 5 are the audio: unprocessed, processed and the two retained renders. They
        // must be identical as encoded bytes, so repeated saving does not wear the audio down. The
        // message counts from one.
        for (size_t block = 2; block < a.records[r].size(); ++block)
            EXPECT_EQ (b.records[r][block], a.records[r][block]) << "block " << block + 1;
    }
    EXPECT_EQ (b.fields (0)["modification"].toString(), opened.takeEdit->persistentId);
    expectNoViolation (*host);
}

TEST (DocumentArchive, ARecordThatCouldNotBeReadBackIsLeftOutAndLogged)
{
    TwoSongs songs;
    const auto verse = songs.saved.plant ("Verse", 0.5f);
    const auto harmony = songs.saved.plant ("Harmony", -0.25f);
    // A single infinite sample is enough to make the whole record unfit to store.
    harmony->processed.setSample (0, 10, std::numeric_limits<float>::infinity());

    // Has to exist before the store runs, so that the line written during it is captured.
    LogCapture log;
    AraArchive archive;
    // Leaving a record out is not a failure: the store still succeeds, and the log is where the
    // loss shows.
    EXPECT_TRUE (songs.saved.document->store (archive));
    const auto bytes = ArchiveBytes::parse (archive.bytes);
    ASSERT_TRUE (bytes.complete);
    // The count gives the records written, not those the song holds. A count of 2 with one record
    // behind it would leave the archive incomplete.
    ASSERT_EQ (bytes.count, 1);
    EXPECT_EQ (bytes.fields (0)["clipId"].toString(), verse->clipId);
    // Exactly one line for one omitted record, with the clip ID and the reason, so that the lost
    // clip can be identified.
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_TRUE (log.lines[0].contains (harmony->clipId)) << log.lines[0];
    EXPECT_TRUE (log.lines[0].contains ("not finite")) << log.lines[0];
    expectNoViolation (*songs.host);
}
} // namespace
} // namespace qorm::test
