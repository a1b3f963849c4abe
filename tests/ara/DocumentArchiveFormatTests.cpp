/*
 * Tests the document archive from both of its ends: what the writer leaves out, what the reader
 * gives back, and what restoring a damaged archive does to an open document. The first tests start
 * from storableRecord, an accepted record, and compare archiveRefusalOf, the writer's leftOut list
 * and the reader's result, which must agree. RandomRecords then feeds a round trip whose second
 * write must repeat the first byte for byte. The last test stores one document, damages copies of
 * its bytes, and restores them into a second document whose state must stay as it was after a
 * refusal.
 */
#include "ara/AraDocumentArchive.h"
#include "tests/ara/ArchiveSong.h"

#include <cmath>
#include <limits>

namespace qorm::test
{
namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A record the writer takes: 32 samples of stereo at 48 kHz a quarter second into a
// one-second source.
std::shared_ptr<AraArchivedClip> storableRecord (int samples = 32)
{
    // The audio covers source samples 12000 to 12032 of 48000, well inside the source. The region
    // lasts half a second, or 24000 samples, while the buffers hold 32: the two lengths need not
    // agree for a record to be stored.
    auto clip = std::make_shared<AraArchivedClip>();
    clip->clipId = juce::Uuid().toString();
    clip->modification = "modification-7";
    clip->rate = clip->sourceRate = 48000.0;
    clip->sourceSamples = 48000;
    clip->sourceChannels = 2;
    clip->sourceStart = clip->regionStart = 0.25;
    clip->regionDuration = 0.5;
    clip->playbackStart = 3.0;
    clip->sequenceOrder = 1;
    clip->unprocessed = constantBuffer (2, samples, 0.1f);
    clip->processed = constantBuffer (2, samples, -0.2f);
    clip->savedParams = savedClipState (juce::JSON::parse ("{\"clipId\": \"" + clip->clipId + "\"}"));
    return clip;
}

// At 48 kHz it ends at source sample 24016, so it fits the one-second source of storableRecord. It
// is mono beside that record's stereo, which is allowed.
std::shared_ptr<AraRetainedRender> smallRetainedRender (double rate = 48000.0)
{
    auto retained = std::make_shared<AraRetainedRender>();
    retained->rate = rate;
    retained->start = 0.5;
    retained->unprocessed = constantBuffer (1, 16, 0.3f);
    retained->processed = constantBuffer (1, 16, 0.4f);
    return retained;
}

// The reader's verdict comes back through read and the records through the return value, so
// callers check both. The stream reads the caller's block in place without a copy, and ends before
// the block can go away.
std::vector<std::shared_ptr<AraArchivedClip>> readAll (const juce::MemoryBlock& bytes, bool& read)
{
    std::vector<std::shared_ptr<AraArchivedClip>> records;
    juce::MemoryInputStream in (bytes, false);
    read = readDocumentArchive (in, [&records] (std::shared_ptr<AraArchivedClip> r) { records.push_back (std::move (r)); });
    return records;
}

TEST (DocumentArchiveWriter, LeavesOutOnlyWhatTheReaderWouldRefuse)
{
    struct Case
    {
        const char* name;
        std::function<void (AraArchivedClip&)> change;
        bool stored;
    };
    // Lengths are counted in characters before any encoding: 1024 two-byte letters fit, as do 128
    // quotes that JSON has to escape. The end of the source has some tolerance: audio ending at
    // sample 48001 of 48000 is stored and at 48003 it is not, while 48002 is left open here. The
    // state of 8400000 characters is just over 8 MiB, which is 8388608 bytes. Processed audio may
    // differ from the unprocessed in channels and length, or be absent, but unprocessed audio is
    // required.
    const Case cases[] = {
        { "as it is", [] (AraArchivedClip&) {}, true },
        { "modification ID of 1024", [] (AraArchivedClip& c) { c.modification = juce::String::repeatedString ("\xc3\xa9", 1024); }, true },
        { "modification ID of 1025", [] (AraArchivedClip& c) { c.modification = juce::String::repeatedString ("m", 1025); }, false },
        { "clip id of 128", [] (AraArchivedClip& c) { c.clipId = juce::String::repeatedString ("\"", 128); }, true },
        { "clip id of 129", [] (AraArchivedClip& c) { c.clipId = juce::String::repeatedString ("c", 129); }, false },
        { "a NaN sample", [] (AraArchivedClip& c) { c.unprocessed.setSample (1, 5, nan); }, false },
        { "an infinite retained sample", [] (AraArchivedClip& c) { c.retained = smallRetainedRender(); c.retained->processed.setSample (0, 3, inf); }, false },
        { "one sample past the source's end", [] (AraArchivedClip& c) { c.sourceStart = (48000 - 32 + 1) / 48000.0; }, true },
        { "three samples past the source's end", [] (AraArchivedClip& c) { c.sourceStart = (48000 - 32 + 3) / 48000.0; }, false },
        { "a retained render past the source's end", [] (AraArchivedClip& c) { c.retained = smallRetainedRender(); c.retained->start = 1.0; }, false },
        { "a rate that is no whole number", [] (AraArchivedClip& c) { c.rate = 44100.5; }, false },
        { "a retained rate that is no whole number", [] (AraArchivedClip& c) { c.retained = smallRetainedRender (22050.25); }, false },
        { "65 channels", [] (AraArchivedClip& c) { c.processed = constantBuffer (65, 8, 0.0f); }, false },
        { "more processed channels", [] (AraArchivedClip& c) { c.processed = constantBuffer (3, 8, 0.0f); }, true },
        { "another root element", [] (AraArchivedClip& c) { writeBinaryXml (juce::XmlElement ("QormParameters"), c.savedParams); }, false },
        { "a state over 8 MiB", [] (AraArchivedClip& c) { c.savedParams = savedClipState ({}, [] { juce::StringPairArray p; p.set ("big", juce::String::repeatedString ("x", 8400000)); return p; }()); }, false },
        { "no unprocessed audio", [] (AraArchivedClip& c) { c.unprocessed.setSize (2, 0); }, false },
        { "no processed audio", [] (AraArchivedClip& c) { c.processed.setSize (0, 0); }, true },
        { "a region of no length", [] (AraArchivedClip& c) { c.regionDuration = 0.0; }, false },
        { "a start that is not a number", [] (AraArchivedClip& c) { c.regionStart = std::nan (""); }, false },
        // Not finite is no number in JSON: it reads back as the reader's default, 0.
        { "an infinite placement", [] (AraArchivedClip& c) { c.playbackStart = std::numeric_limits<double>::infinity(); }, true },
        { "a source without samples", [] (AraArchivedClip& c) { c.sourceSamples = 0; }, false },
        { "a retained render without audio", [] (AraArchivedClip& c) { c.retained = std::make_shared<AraRetainedRender>(); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto record = storableRecord();
        c.change (*record);
        LogCapture log;
        juce::MemoryOutputStream out;
        std::vector<ArchiveLeftOut> leftOut;
        // An untouched record goes in front of the changed one, to show that a refusal does not
        // disturb its neighbour.
        const auto other = storableRecord();
        // Leaving a record out is no failure: the writer still returns true and reports the record
        // through leftOut and the log.
        EXPECT_TRUE (writeDocumentArchive (out, { other, record }, {}, &leftOut));
        EXPECT_EQ (archiveRefusalOf (*record).isEmpty(), c.stored);
        bool read = false;
        const auto records = readAll (out.getMemoryBlock(), read);
        EXPECT_TRUE (read);
        if (! c.stored)
        {
            // The other record is written as it would be alone.
            ASSERT_EQ (records.size(), 1u);
            EXPECT_EQ (records[0]->clipId, other->clipId);
            ASSERT_EQ (leftOut.size(), 1u);
            // Compares pointers, so the caller gets back the very record it passed in and can tell
            // which one was not stored.
            EXPECT_EQ (leftOut[0].record, record);
            EXPECT_EQ (leftOut[0].reason, archiveRefusalOf (*record));
            // One line for one record. Its id can be 129 characters long here, so the first 100
            // are enough and the log may shorten the rest.
            ASSERT_EQ (log.lines.size(), 1);
            EXPECT_TRUE (log.lines[0].contains (record->clipId.substring (0, 100))) << log.lines[0];
            continue;
        }
        EXPECT_TRUE (leftOut.empty());
        ASSERT_EQ (records.size(), 2u);
        // Index 1 because the reader keeps the order of writing. Only the names are compared, as
        // an infinite playbackStart does not come back as it was.
        EXPECT_EQ (records[1]->clipId, record->clipId);
        EXPECT_EQ (records[1]->modification, record->modification);
    }
}

TEST (DocumentArchiveWriter, HoldsAtMost4096Records)
{
    // One pointer repeated 4096 times, with a single sample per channel to keep the archive small.
    // Records with the same clip id are therefore no reason for a refusal.
    const auto record = storableRecord (1);
    std::vector<std::shared_ptr<AraArchivedClip>> records (4096, record);
    juce::MemoryOutputStream full;
    ASSERT_TRUE (writeDocumentArchive (full, records));
    bool read = false;
    EXPECT_EQ (readAll (full.getMemoryBlock(), read).size(), 4096u);
    EXPECT_TRUE (read);

    // One more: the first 4096 are kept, the last is left out.
    const auto last = storableRecord (2);
    // Its id and its two samples set it apart from the rest, so the byte comparison would notice
    // if it had replaced one of them.
    records.push_back (last);
    LogCapture log;
    juce::MemoryOutputStream over;
    std::vector<ArchiveLeftOut> leftOut;
    EXPECT_TRUE (writeDocumentArchive (over, records, {}, &leftOut));
    EXPECT_EQ (over.getMemoryBlock(), full.getMemoryBlock());
    ASSERT_EQ (leftOut.size(), 1u);
    EXPECT_EQ (leftOut[0].record, last);
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_TRUE (log.lines[0].contains ("4096")) << log.lines[0];
}

//==============================================================================
// Records drawn at random near the reader's limits; about a third carry one flaw that
// takes them past one.
class RandomRecords
{
public:
    explicit RandomRecords (juce::int64 seed) : random (seed) {}

    // The fields come from one generator in turn, so a draw that is added or moved changes the
    // records after it for the same seed.
    std::shared_ptr<AraArchivedClip> next()
    {
        auto clip = std::make_shared<AraArchivedClip>();
        clip->clipId = text (pick ({ 1, 32, 32, 128 }));
        clip->modification = text (pick ({ 1, 12, 40, 1024 }));
        clip->rate = pick ({ 8000.0, 44100.0, 48000.0, 96000.0, 384000.0 });
        // The source's rate may be fractional or as low as 1, unlike the record's own rate, which
        // must be a whole number.
        clip->sourceRate = chance (0.7) ? clip->rate : pick ({ 22050.0, 44100.5, 384000.0, 1.0 });
        clip->sourceChannels = pick ({ 1, 2, 2, 64 });
        clip->sourceStart = time();
        clip->regionStart = time();
        // A duration of 0 is refused and nextDouble can return 0, so the small addend keeps it
        // positive.
        clip->regionDuration = 1.0e-9 + random.nextDouble() * pick ({ 1.0e-6, 1.0, 1000.0 });
        clip->playbackStart = (random.nextDouble() - 0.5) * pick ({ 1.0, 1.0e6 });
        // The remainder keeps the sign of the draw, so this gives values from -6 to 6.
        clip->sequenceOrder = random.nextInt() % 7;
        clip->unprocessed = audio (pick ({ 1, 2 }), 1 + random.nextInt (40));
        clip->processed = chance (0.3) ? juce::AudioBuffer<float>() : audio (pick ({ 1, 2, 3 }), 1 + random.nextInt (40));
        // The latest end of the audio in seconds, from which the source's length is derived
        // further down. With 32 samples at 48 kHz from 0.25 s the end is 0.250667 s. At a source
        // rate of 22050 that is sample 5527.2, rounded up to 5528, and the source gets 5528 to
        // 5530 samples.
        auto end = (double) clip->unprocessed.getNumSamples() / clip->rate + clip->sourceStart;
        if (chance (0.3))
        {
            clip->retained = std::make_shared<AraRetainedRender>();
            clip->retained->rate = chance (0.7) ? clip->rate : 22050.0;
            clip->retained->start = time();
            clip->retained->unprocessed = audio (1, 1 + random.nextInt (8));
            // Can be empty, since nextInt (8) starts at 0, whereas the unprocessed part above has
            // at least one sample.
            clip->retained->processed = audio (1, random.nextInt (8));
            end = std::max (end, (double) clip->retained->unprocessed.getNumSamples() / clip->retained->rate + clip->retained->start);
        }
        // On the source's end or a little inside it.
        clip->sourceSamples = (int64_t) std::ceil (end * clip->sourceRate) + random.nextInt (3);

        juce::XmlElement state ("savedParams");
        state.setAttribute ("workspace", "{\"clipId\": \"" + clip->clipId + "\"}");
        // The value lies between -1 and 2, so it also falls outside 0 to 1, and at times it is the
        // text "nan" or left out. The clip's own blend field is not set to match: expectSameRecord
        // works out the expected value from this state.
        if (chance (0.7))
        {
            auto* blend = state.createNewChildElement ("PARAM");
            blend->setAttribute ("id", "blend");
            blend->setAttribute ("value", chance (0.1) ? juce::String ("nan") : juce::String (random.nextDouble() * 3.0 - 1.0, 17));
        }
        writeBinaryXml (state, clip->savedParams);

        // Must come last. A flaw put in earlier could be undone by the steps above, such as the
        // one that fits the source's length to the audio.
        if (chance (0.35))
            flaws[(size_t) random.nextInt ((int) flaws.size())] (*clip);
        return clip;
    }

private:
    // A value listed twice is twice as likely: of 1, 32, 32 and 128, the 32 comes up half the
    // time.
    template <typename T>
    T pick (std::initializer_list<T> values)
    {
        return *(values.begin() + random.nextInt ((int) values.size()));
    }

    bool chance (double p) { return random.nextDouble() < p; }

    // Multiplying by a randomly picked scale gives times from microseconds to hours. One in ten is
    // exactly 0 or so small that it is nearly 0.
    double time() { return chance (0.1) ? pick ({ 0.0, 1.0e-300 }) : random.nextDouble() * pick ({ 1.0e-6, 0.1, 3.0, 10000.0 }); }

    // The length counts characters, not bytes. The alphabet has characters of up to four bytes in
    // UTF-8, so 1024 of them can take up to 4096 bytes.
    juce::String text (int length)
    {
        // Quotes, back-slashes, control and non-ASCII characters all pass through the JSON text.
        static const juce::juce_wchar alphabet[] = { 'a', '7', '"', '\\', '\n', 0x1f, 0xe9, 0x4e2d, 0x1f3b5, '/' };
        juce::String s;
        for (int i = 0; i < length; ++i)
            s += juce::String::charToString (alphabet[random.nextInt ((int) std::size (alphabet))]);
        return s;
    }

    juce::AudioBuffer<float> audio (int channels, int samples)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        return buffer;
    }

    juce::Random random;
    // Each entry breaks one rule of an otherwise storable record. Taking 4 from sourceSamples is
    // enough because next leaves at most two spare samples and less than one from rounding up. The
    // audio then ends more than one sample past the source, beyond the overshoot of one that is
    // still stored.
    const std::vector<std::function<void (AraArchivedClip&)>> flaws {
        [] (AraArchivedClip& c) { c.clipId = juce::String::repeatedString ("c", 129); },
        [] (AraArchivedClip& c) { c.clipId = {}; },
        [] (AraArchivedClip& c) { c.modification = juce::String::repeatedString ("m", 1025); },
        [] (AraArchivedClip& c) { c.rate = 44100.5; },
        [] (AraArchivedClip& c) { c.rate = 384001.0; },
        [] (AraArchivedClip& c) { c.sourceRate = 0.0; },
        [] (AraArchivedClip& c) { c.sourceChannels = 65; },
        [] (AraArchivedClip& c) { c.sourceStart = -0.5; },
        [] (AraArchivedClip& c) { c.regionStart = std::nan (""); },
        [] (AraArchivedClip& c) { c.regionDuration = 0.0; },
        [] (AraArchivedClip& c) { c.sourceSamples -= 4; },
        [] (AraArchivedClip& c) { c.unprocessed.setSize (c.unprocessed.getNumChannels(), 0); },
        [] (AraArchivedClip& c) { c.unprocessed.setSample (0, 0, inf); },
        [] (AraArchivedClip& c) { c.processed = constantBuffer (65, 2, nan); },
        [] (AraArchivedClip& c) { c.retained = smallRetainedRender (44100.5); },
        [] (AraArchivedClip& c) { c.retained = smallRetainedRender(); c.retained->start = -1.0; },
        [] (AraArchivedClip& c) { c.retained = smallRetainedRender(); c.retained->unprocessed.setSize (1, 0); },
        [] (AraArchivedClip& c) { writeBinaryXml (juce::XmlElement ("other"), c.savedParams); },
    };
};

void expectSameRecord (const AraArchivedClip& read, const AraArchivedClip& written)
{
    // Times may differ slightly after their way through text. The tolerance is absolute up to 1
    // and relative above it: a start of 1e-300 may come back as 0, and one of 10000 s may be off
    // by 1e-8 s.
    const auto close = [] (double a, double b) { return std::abs (a - b) <= 1.0e-12 * std::max (1.0, std::abs (b)); };
    EXPECT_EQ (read.clipId, written.clipId);
    EXPECT_EQ (read.modification, written.modification);
    EXPECT_EQ (read.savedParams, written.savedParams);
    EXPECT_EQ (read.rate, written.rate);
    EXPECT_EQ (read.sourceRate, written.sourceRate);
    EXPECT_EQ (read.sourceSamples, written.sourceSamples);
    EXPECT_EQ (read.sourceChannels, written.sourceChannels);
    EXPECT_EQ (read.sequenceOrder, written.sequenceOrder);
    // The blend is not compared with written.blend, which the random records leave alone. The
    // saved state is the source of the value.
    EXPECT_EQ (read.blend.load(), archivedBlendOf (*readBinaryXml (written.savedParams)));
    for (const auto& [a, b] : { std::pair { read.sourceStart, written.sourceStart }, std::pair { read.regionStart, written.regionStart },
                                std::pair { read.regionDuration, written.regionDuration }, std::pair { read.playbackStart, written.playbackStart } })
        EXPECT_TRUE (close (a, b)) << a << " read for " << b;
    const auto sameAudio = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // Buffers without samples count as equal whatever their channel counts, because an empty
        // one may come back with another number of channels.
        if (a.getNumSamples() == 0 || b.getNumSamples() == 0)
            return a.getNumSamples() == b.getNumSamples();
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        // Compares bits and not values, so even a change from 0 to -0 would be found.
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    };
    EXPECT_TRUE (sameAudio (read.unprocessed, written.unprocessed));
    EXPECT_TRUE (sameAudio (read.processed, written.processed));
    // Stops here when one side alone has a retained render, before the lines below use both
    // pointers.
    ASSERT_EQ (read.retained != nullptr, written.retained != nullptr);
    if (read.retained != nullptr)
    {
        EXPECT_EQ (read.retained->rate, written.retained->rate);
        EXPECT_TRUE (close (read.retained->start, written.retained->start));
        EXPECT_TRUE (sameAudio (read.retained->unprocessed, written.retained->unprocessed));
        EXPECT_TRUE (sameAudio (read.retained->processed, written.retained->processed));
    }
}

TEST (DocumentArchiveProperty, WhateverTheWriterWritesTheReaderTakesAndWritesAgainAlike)
{
    // The fixed seed repeats the same draws on each run, so the round number in a failure message
    // is enough to find the record again.
    RandomRecords draw (20240517);
    int stored = 0, refused = 0;
    for (int round = 0; round < 600; ++round)
    {
        SCOPED_TRACE (round);
        std::vector<std::shared_ptr<AraArchivedClip>> records;
        // One, two and three records in turn, which makes 1200 over the 600 rounds. With about a
        // third flawed, both counts end far above the 100 asked for at the end.
        for (int i = 0, n = 1 + round % 3; i < n; ++i)
            records.push_back (draw.next());

        LogCapture log;
        juce::MemoryOutputStream out;
        std::vector<ArchiveLeftOut> leftOut;
        ASSERT_TRUE (writeDocumentArchive (out, records, {}, &leftOut));
        std::vector<std::shared_ptr<AraArchivedClip>> kept;
        for (const auto& record : records)
        {
            const bool refusedHere = archiveRefusalOf (*record).isNotEmpty();
            // The writer's list and archiveRefusalOf must agree in both directions: a refused
            // record is listed and a stored one is not.
            EXPECT_EQ (std::any_of (leftOut.begin(), leftOut.end(), [&record] (const auto& l) { return l.record == record; }), refusedHere);
            // Keeps the order of writing, so that back[i] and kept[i] are the same record below.
            if (! refusedHere)
                kept.push_back (record);
        }
        refused += (int) leftOut.size();
        stored += (int) kept.size();
        const auto written = out.getMemoryBlock();
        bool read = false;
        const auto back = readAll (written, read);
        ASSERT_TRUE (read);
        ASSERT_EQ (back.size(), kept.size());
        for (size_t i = 0; i < back.size(); ++i)
            expectSameRecord (*back[i], *kept[i]);

        // The comparison above lets times differ a little. This one does not: what was read must
        // be written as the same bytes, so opening and saving a document again and again cannot
        // drift.
        juce::MemoryOutputStream again;
        ASSERT_TRUE (writeDocumentArchive (again, back));
        EXPECT_EQ (again.getMemoryBlock(), written);
    }
    // The draw reaches both sides of the limits.
    EXPECT_GT (stored, 100);
    EXPECT_GT (refused, 100);
}

//==============================================================================
TEST (DocumentArchiveMutation, DamagedArchivesFailAndLeaveTheControllerAsItWas)
{
    auto host = makeInProcessQormHost();
    // The first song supplies the archive and the second receives the damaged copies, so the state
    // being watched is not the one that was stored.
    ArchiveSong saved (*host, "Saved");
    ArchiveSong opened (*host, "Opened");
    // Small audio keeps every truncation affordable.
    for (const auto* name : { "Verse", "Harmony" })
    {
        const auto clip = saved.plant (name, 0.5f);
        // The last argument keeps the samples already there, so the shortened buffers still hold
        // the planted values.
        clip->unprocessed.setSize (clip->unprocessed.getNumChannels(), 24, true);
        clip->processed.setSize (clip->processed.getNumChannels(), 24, true);
    }
    // Gives the second record a retained render at a rate unlike that of its other audio. Later
    // cases rely on record 1 having one and on record 0 having none.
    saved.records ("Harmony")[0]->retained = smallRetainedRender (44100.0);
    AraArchive archive;
    ASSERT_TRUE (saved.document->store (archive));
    const auto layout = ArchiveBytes::parse (archive.bytes);
    ASSERT_TRUE (layout.complete);
    ASSERT_EQ (layout.magic, "QORMARA2");

    // Values other than the 0.5 in the archive, so anything taken over from a refused archive
    // would show in the state.
    opened.plant ("Verse", 0.75f);
    opened.plant ("Harmony", 0.125f);
    const auto before = ControllerState::of (opened);
    // One state serves for all of these cases, because a refused restore must leave it untouched
    // for the next. It no longer holds once a restore succeeds, which the flips at the end allow.
    const auto expectRefused = [&] (const juce::MemoryBlock& bytes, const juce::String& what)
    {
        SCOPED_TRACE (what);
        EXPECT_FALSE (opened.document->restore ({ bytes, archive.documentArchiveId }));
        EXPECT_TRUE (ControllerState::of (opened) == before);
    };

    // Overwrites bytes in a copy and keeps the total size, so the archive itself stays whole for
    // the next case.
    const auto withBytes = [&archive] (size_t at, const void* data, size_t size)
    {
        auto bytes = archive.bytes;
        bytes.copyFrom (data, (int) at, size);
        return bytes;
    };
    // The count is the four bytes after the eight of the magic. The true value 2 is not in the
    // list. Fewer leaves bytes over at the end, more runs out of data, and 4097 is one above what
    // the writer stores.
    for (const int32_t count : { 0, 1, 3, -1, 4097, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max() })
        expectRefused (withBytes (8, &count, 4), "count " + juce::String (count));

    // One limit for each of a record's six blocks in their order, hence the i % 6 below.
    const int64_t limits[] = { 0x4000, 0x800000, 0x8010000, 0x10010000, 0x8010000, 0x10010000 };
    for (size_t i = 0; i < layout.lengthOffsets.size(); ++i)
    {
        // Copied out byte by byte because the offset need not be aligned for a 64-bit integer.
        int64_t length = 0;
        std::memcpy (&length, static_cast<const char*> (archive.bytes.getData()) + layout.lengthOffsets[i], 8);
        // A length that is off by one puts the reader out of step for all that follows. On the
        // last block it asks for a byte too many or leaves one over.
        for (const int64_t changed : { length + 1, length - 1, int64_t (-1), int64_t (1) << 62, limits[i % 6] + 1 })
            if (changed != length && changed >= -1)
                expectRefused (withBytes (layout.lengthOffsets[i], &changed, 8), "block length " + juce::String ((int) i) + " as " + juce::String (changed));
    }

    // Starts at the bare header of 12 bytes, magic and count, and goes up to one byte short of the
    // whole.
    for (size_t length = 12; length < archive.bytes.getSize(); ++length)
        expectRefused ({ archive.bytes.getData(), length }, "truncated to " + juce::String ((int) length));

    // The last of these appends a full second set of both records while the count still says 2, so
    // even well-formed extra data must be refused.
    for (const size_t extra : { size_t (1), size_t (8), archive.bytes.getSize() - 12 })
    {
        auto longer = archive.bytes;
        longer.append (static_cast<const char*> (archive.bytes.getData()) + 12, extra);
        expectRefused (longer, juce::String ((int) extra) + " trailing bytes");
    }

    // Changes a copy of the parsed parts instead of raw bytes, so a block can also change its
    // size. The blocks of a record are, by index: 0 the fields, 1 the saved state, 2 the
    // unprocessed and 3 the processed audio, 4 and 5 the audio of the retained render.
    const auto withRecord = [&layout] (std::function<void (ArchiveBytes&)> change)
    {
        auto damaged = layout;
        change (damaged);
        return damaged.bytes();
    };
    // Some of these are valid JSON but no object, which is what the fields have to be. The others
    // are cut short, nested 300 deep or empty.
    const juce::String brokenJson[] = { "{", "[]", "null", "\"text\"", "{\"rate\": }", juce::String::repeatedString ("[", 300), "" };
    for (const auto& text : brokenJson)
        expectRefused (withRecord ([&text] (ArchiveBytes& a) { a.records[0][0] = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); }),
                       "fields " + text.substring (0, 12));
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.records[0][0] = juce::MemoryBlock ("{\"clipId\": \"\xff\xfe\"}", 16); }), "fields not UTF-8");
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.setField (0, "rate", "fast"); }), "a rate that is no number");
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.setField (1, "retainedRate", juce::var()); }), "retained audio without its rate");
    // Record 0 has no retained audio, so these two fields announce a render whose blocks are
    // empty.
    expectRefused (withRecord ([] (ArchiveBytes& a)
                               {
                                   a.setField (0, "retainedRate", 48000.0);
                                   a.setField (0, "retainedStart", 0.5);
                               }),
                   "a retained render without its audio");
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.setField (1, "retainedStart", juce::var()); }), "a retained render without its start");

    auto nanAudio = constantBuffer (2, 24, 0.5f);
    // Neither in the first channel nor at the first sample, so a check that looked at the
    // beginning alone would miss it.
    nanAudio.setSample (1, 7, nan);
    auto infAudio = constantBuffer (1, 16, 0.5f);
    infAudio.setSample (0, 0, -inf);
    // The WAV carries a rate of its own, which must equal the one in the fields. One hertz off is
    // enough for a refusal.
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.records[0][2] = wavBytes (constantBuffer (2, 24, 0.1f), 48001.0); }), "unprocessed at another rate");
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.records[1][5] = wavBytes (constantBuffer (1, 16, 0.1f), 48000.0); }), "retained at another rate");
    expectRefused (withRecord ([&nanAudio] (ArchiveBytes& a) { a.records[0][3] = wavBytes (nanAudio, 48000.0); }), "a NaN sample");
    // Written at the render's true rate of 44100, so the sample is the one thing wrong with it.
    expectRefused (withRecord ([&infAudio] (ArchiveBytes& a) { a.records[1][4] = wavBytes (infAudio, 44100.0); }), "an infinite retained sample");
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.records[0][2] = {}; }), "no unprocessed audio");
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.records[0][2] = wavBytes (constantBuffer (65, 4, 0.1f), 48000.0); }), "65 channels");
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.records[0][2] = juce::MemoryBlock ("RIFF....WAVE", 12); }), "a WAV without audio");
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.records[0][1] = juce::MemoryBlock ("not a state", 11); }), "a state that is no binary XML");
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.magic = "QORMARA3"; }), "another magic");
    expectRefused (withRecord ([] (ArchiveBytes& a) { a.magic = "QORMARA1"; }), "six blocks under the first version's magic");

    // Bytes flipped anywhere: a change inside the audio may still read, but nothing crashes
    // and a refused archive changes nothing.
    juce::Random random (7);
    // The state to compare with from here on. A damaged archive that still reads replaces the
    // document's records, so later refusals are held against the last accepted state and not
    // against the first.
    auto current = before;
    for (int i = 0; i < 400; ++i)
    {
        auto bytes = archive.bytes;
        // One to three single bits. Two flips can hit the same bit and cancel out, which leaves a
        // whole archive that is rightly accepted.
        for (int flips = 1 + random.nextInt (3); flips > 0; --flips)
            static_cast<char*> (bytes.getData())[random.nextInt ((int) bytes.getSize())] ^= (char) (1 << random.nextInt (8));
        if (opened.document->restore ({ bytes, archive.documentArchiveId }))
            current = ControllerState::of (opened);
        else
            EXPECT_TRUE (ControllerState::of (opened) == current) << "flip round " << i;
    }
    // Checked once at the end, so it covers the host's log over all the restores above, accepted
    // and refused.
    expectNoViolation (*host);
}
} // namespace
} // namespace qorm::test
