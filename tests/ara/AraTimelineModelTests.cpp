/*
 * Tests the timeline an instance offers its views: transport, clip entries, bar grid, readers of
 * the audio and the shared waveform cache. TimelineSong adds a viewer to the clip song, so the
 * same question can go to an instance bound to one track and to one that sees the whole document.
 * Tests change the document or the controller's records, call settle where the processor has to
 * catch up, and ask again. Transport tests replace the synchroniser's clock to choose how old a
 * snapshot looks.
 */
#include "tests/ara/FollowingSong.h"

#include "core/HostTimelineState.h"
#include "core/WorkspaceClipState.h"
#include "tests/processor/FakeReaper.h"
#include "timeline/TimelineWaveformCache.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace qorm::test
{
namespace
{
// The clip song as the timeline views of an instance see it. The insert follows the
// one clip on the vocal track; a viewer (an editor view only) is shown every region of
// the document, as a DAW's arrangement view shows them.
struct TimelineSong : FollowingSong
{
    // No region sequence is given, so this instance belongs to no single track.
    AraHostInstance& viewerInstance = doc.addInstance (nullptr, ARA::kARAEditorViewRole, "Viewer");
    AudioPluginAudioProcessor& viewer = processorOf (viewerInstance);

    TimelineSong() { drive (*viewer.getClipSynchronizer()); }

    AraClipSynchronizer& viewerSync() { return *viewer.getClipSynchronizer(); }

    // Runs at the end of every test, before the base class takes the document down, so the
    // document can still be asked for its open readers.
    ~TimelineSong() { expectNothingOpen(); }

    void expectNothingOpen()
    {
        expectNoViolation();
        EXPECT_EQ (doc.getContentAccess().openReaders(), 0);
    }

    // The pointer returned below points into the snapshot's own entries. Deleting the overload for
    // temporaries turns entryOf (sync.describe(), name) into a compile error instead of a dangling
    // pointer.
    const ClipTimelineEntry* entryOf (ClipTimelineSnapshot&&, const juce::String&) = delete;
    // Finds the entry by the controller's region number and not by its shown name, which can come
    // from the source when the region has none. Gives null if the snapshot leaves the region out;
    // the result lives as long as the snapshot.
    const ClipTimelineEntry* entryOf (const ClipTimelineSnapshot& snapshot, const juce::String& regionName)
    {
        const auto number = controller.regionNumber (region (regionName));
        for (const auto& entry : snapshot.entries)
            if (entry.key == number)
                return &entry;
        return nullptr;
    }
};

// Flattened to plain vectors so that one comparison covers the values, their order and their
// number.
std::vector<juce::String> labelsOf (const std::vector<GridTick>& ticks)
{
    std::vector<juce::String> labels;
    for (const auto& tick : ticks)
        labels.push_back (tick.label);
    return labels;
}

std::vector<double> timesOf (const std::vector<GridTick>& ticks)
{
    std::vector<double> times;
    for (const auto& tick : ticks)
        times.push_back (tick.seconds);
    return times;
}

//==============================================================================
TEST (AraTimelineModelTransport, TheHostSpecificReaderWinsEvenOverANewerSnapshot)
{
    TimelineSong song;
    song.insert.render ({ 96000, true }, 512, 512);
    const auto own = song.owner.getHostTimelineState().read();
    ASSERT_TRUE (own.has_value() && own->transportKnown);
    // Stops the clock at the moment the insert published, so its own snapshot has age zero. Even
    // then the REAPER reader has to win.
    song.sync.setTransportClock ([stamp = own->publishedAtSeconds] { return stamp; });

    FakeReaper reaper;
    // Zero means stopped in REAPER, the opposite of what the insert was just rendered with, so the
    // two answers cannot be mixed up.
    reaper.playState = 0;
    reaper.cursorSeconds = 7.25;
    song.owner.getReaperTimeline().setIHostApplication (reaper.context());
    const auto fromReaper = song.owner.getTimelineTransport();
    EXPECT_TRUE (fromReaper.transportKnown);
    EXPECT_FALSE (fromReaper.isPlaying);
    // REAPER gives its cursor in seconds, which are turned into samples at a nominal rate of one
    // million: 7.25 s become 7250000.
    EXPECT_EQ (fromReaper.sampleRate, 1000000.0);
    EXPECT_EQ (fromReaper.timeInSamples, 7250000);

    // Without the host application the insert's own snapshot answers again, at the rate it was
    // prepared with.
    song.owner.getReaperTimeline().setIHostApplication (nullptr);
    const auto withoutReaper = song.owner.getTimelineTransport();
    EXPECT_EQ (withoutReaper.sampleRate, 48000.0);
    EXPECT_EQ (withoutReaper.publishedAtSeconds, own->publishedAtSeconds);
}

TEST (AraTimelineModelTransport, AStaleOwnSnapshotGivesWayToTheNewestRendererSnapshot)
{
    TimelineSong song;
    auto& doublesInsert = song.doc.addInstance (&song.doubles, ARA::kARAPlaybackRendererRole, "Doubles insert");
    doublesInsert.prepare (48000.0, 512);

    // The insert publishes its own snapshot (the host plays, no position of its own) and
    // its renderer's; the other renderer publishes later, further on.
    song.insert.render ({ 48000, true }, 512, 512);
    doublesInsert.render ({ 96000, true }, 512, 512);
    const auto own = song.owner.getHostTimelineState().read();
    ASSERT_TRUE (own.has_value());
    EXPECT_TRUE (own->transportKnown);
    EXPECT_FALSE (own->hasPosition);

    // The clock reads this variable by reference, so each case below sets the age of the snapshot
    // by assigning to it.
    double now = 0.0;
    song.sync.setTransportClock ([&now] { return now; });
    struct Case
    {
        double age;
        bool ownSnapshot;
    };
    // The limit lies between 0.4 s and 0.6 s. At 30 s the renderer's snapshot is about as old as
    // the insert's own and still answers, so the limit applies to the own snapshot alone.
    for (const auto& c : { Case { 0.0, true }, Case { 0.4, true }, Case { 0.6, false }, Case { 30.0, false } })
    {
        now = own->publishedAtSeconds + c.age;
        const auto s = song.owner.getTimelineTransport();
        EXPECT_EQ (s.hasPosition, ! c.ownSnapshot) << c.age;
        // The own snapshot carries no position and shows 0; 96000 is where the doubles insert
        // rendered last.
        EXPECT_EQ (s.timeInSamples, c.ownSnapshot ? 0 : 96000) << c.age;
        EXPECT_TRUE (s.isPlaying) << c.age;
    }

    // A renderer that went is dropped from the list; the one left answers.
    auto& timelines = song.controller.getPlayback()->hostTimelines;
    // Counted before the instance goes and compared after the next question, so the check holds
    // whether the entry is dropped at the removal or by that question.
    const auto listed = timelines.size();
    song.doc.removeInstance (doublesInsert);
    EXPECT_EQ (song.owner.getTimelineTransport().timeInSamples, 48000);
    EXPECT_EQ (timelines.size(), listed - 1);

    // Nothing published by anyone with a position: the default snapshot.
    song.insert.release();
    // Preparing again clears what the renderer had published. The 44100 expected below is the
    // default snapshot's rate; a snapshot from this insert would say 48000.
    song.insert.prepare (48000.0, 512);
    const auto reset = song.owner.getTimelineTransport();
    EXPECT_FALSE (reset.hasPosition);
    EXPECT_EQ (reset.sampleRate, 44100.0);
}

TEST (AraTimelineModelTransport, AForcedPlayStateOverridesPlayingAndMakesTheSnapshotValid)
{
    TimelineSong song;
    // Stands for a host that reports its play state separately from the position. An empty
    // optional takes the override back.
    auto& aax = song.owner.getAAXExtensions();
    struct Case
    {
        std::optional<bool> forced;
        bool known, playing;
    };
    // Nothing has been rendered yet, so whatever the snapshot knows comes from the forced state:
    // true and false both make it known, and without one it is unknown again.
    for (const auto& c : { Case { true, true, true }, Case { false, true, false }, Case { std::nullopt, false, false } })
    {
        aax.onHostPlayingState (c.forced);
        const auto s = song.owner.getTimelineTransport();
        EXPECT_EQ (s.transportKnown, c.known);
        EXPECT_EQ (s.isPlaying, c.playing);
        EXPECT_FALSE (s.hasPosition);
    }

    // A playing host overridden to stopped; the renderer's snapshot is the one with a position.
    song.sync.setTransportClock ([] { return steadyClockSeconds() + 10.0; });
    song.insert.render ({ 48000, true }, 512, 512);
    // The override replaces just the play flag. The position of 48000 still comes from the
    // renderer's snapshot.
    aax.onHostPlayingState (false);
    const auto stopped = song.owner.getTimelineTransport();
    EXPECT_FALSE (stopped.isPlaying);
    EXPECT_EQ (stopped.timeInSamples, 48000);
}

// The question may come from other threads than the message thread, but the renderers' list is
// consulted on the message thread alone. Elsewhere a stale own snapshot leaves the default answer.
TEST (AraTimelineModelTransport, AnyThreadMayAskWhileTheHostRenders)
{
    TimelineSong song;
    // Every own snapshot is stale: the message thread hears the renderer, other threads
    // only what is left without it.
    song.sync.setTransportClock ([] { return steadyClockSeconds() + 10.0; });
    std::atomic<bool> done { false };
    // Counted in atomics and checked after the join, so the thread itself makes no test
    // assertions.
    std::atomic<int> asked { 0 }, unexpected { 0 };
    std::thread views ([&]
    {
        while (! done.load())
        {
            const auto s = song.owner.getTimelineTransport();
            // These three values make up the default snapshot. A position or a known transport
            // would mean that the thread got hold of the renderer's snapshot.
            if (s.hasPosition || s.transportKnown || s.sampleRate != 44100.0)
                ++unexpected;
            ++asked;
        }
    });
    // Each block is asked for straight after it was rendered, so the message thread must see the
    // newest position every time: 0, 512, 1024 and so on.
    for (int block = 0; block < 20; ++block)
    {
        song.insert.render ({ block * 512, true }, 512, 512);
        EXPECT_EQ (song.owner.getTimelineTransport().timeInSamples, block * 512);
    }
    // Waits for at least one answer on the other thread; otherwise zero unexpected answers could
    // simply mean that it never asked.
    while (asked.load() == 0)
        std::this_thread::yield();
    done.store (true);
    views.join();
    EXPECT_EQ (unexpected.load(), 0);
}

//==============================================================================
TEST (AraTimelineModelClips, EntriesCarryNamesLanesKeysAndSourcesInLaneOrder)
{
    TimelineSong song;
    auto& unnamed = song.doc.addAudioSource ("", makeAraTestTone (1, 48000, 48000.0), 48000.0);
    auto& unnamedEdit = song.doc.addAudioModification (unnamed, "Unnamed edit");
    // With neither a region name nor a source name, the entry falls back to "Audio clip".
    song.doc.addPlaybackRegion (unnamedEdit, song.vocals, AraPlacement::of (0.0, 0.5, 6.0), "");
    // A region without a name takes that of its source, here "Take".
    song.doc.addPlaybackRegion (song.edit, song.doubles, AraPlacement::of (1.0, 1.0, 0.5), "");
    song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    // A region of zero length and one whose start is not a number are both left out of the
    // snapshot, so the six regions give four entries.
    song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (0.0, 0.0, 8.0), "Empty");
    song.doc.addPlaybackRegion (song.edit, song.vocals, { 0.0, 1.0, std::numeric_limits<double>::quiet_NaN(), 1.0 }, "Lost");
    // Takes away the audio of the unnamed source. Its entry stays in the list and just reports
    // that it has no source.
    song.doc.setSampleAccess (unnamed, false);

    const auto snapshot = song.viewerSync().describe();
    EXPECT_TRUE (snapshot.available);
    struct Expected
    {
        juce::String name, lane;
        int32_t laneOrder;
        double start, duration, sourceStart;
        bool hasSource;
    };
    // Sorted by lane first and by start within a lane, which is why the clip at 0.5 s on the
    // second track comes last.
    const Expected expected[] = {
        { "Verse", "Vocals", 0, 1.0, 2.0, 0.0, true },
        { "Chorus", "Vocals", 0, 4.0, 1.0, 2.5, true },
        { "Audio clip", "Vocals", 0, 6.0, 0.5, 0.0, false },
        { "Take", "Doubles", 1, 0.5, 1.0, 1.0, true },
    };
    ASSERT_EQ (snapshot.entries.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& entry = snapshot.entries[i];
        const auto& want = expected[i];
        SCOPED_TRACE (want.name + " on " + want.lane);
        EXPECT_EQ (entry.name, want.name);
        EXPECT_EQ (entry.laneLabel, want.lane);
        EXPECT_EQ (entry.laneOrder, want.laneOrder);
        EXPECT_EQ (entry.start, want.start);
        EXPECT_EQ (entry.duration, want.duration);
        EXPECT_EQ (entry.sourceStart, want.sourceStart);
        // None of these regions is stretched, so the span in the source equals the length in the
        // song.
        EXPECT_EQ (entry.sourceSpan, want.duration);
        EXPECT_EQ (entry.hasSource, want.hasSource);
        EXPECT_FALSE (entry.hasProcessed);
        EXPECT_EQ (entry.jobStage, 0);
    }

    // Keys are the controller's numbers; the waveform key names the source's audio.
    auto* take = plugInSourceNamed (song.doc, "Take");
    const auto verseKey = snapshot.entries[0].waveformKey;
    EXPECT_EQ (snapshot.entries[0].key, song.controller.regionNumber (song.region ("Verse")));
    // The key is the source's id, a colon, and the address of the source object in hexadecimal.
    EXPECT_EQ (verseKey, juce::String (song.controller.sourceIdText (take)) + ":" + juce::String::toHexString ((juce::pointer_sized_int) take));
    EXPECT_TRUE (juce::String (verseKey.fromFirstOccurrenceOf (":", false, false)).containsOnly ("0123456789abcdef"));
    // The address is written without leading zeros, so it has one spelling only.
    EXPECT_NE (verseKey.fromFirstOccurrenceOf (":", false, false)[0], '0');
    // Two regions of the same source share one waveform, even on different tracks.
    EXPECT_EQ (snapshot.entries[3].waveformKey, verseKey);
    EXPECT_NE (snapshot.entries[2].waveformKey, verseKey);

    // New audio under the source is a new waveform.
    song.doc.replaceAudio (song.take, makeAraTestTone (2, 4 * 48000, 48000.0), 48000.0);
    // The replacement has the same length and channel count as before, so the key has to change
    // for the new audio alone.
    EXPECT_NE (song.viewerSync().describe().entries[0].waveformKey, verseKey);
}

TEST (AraTimelineModelClips, ThePlayedRecordWinsOverTheStoredOneForBlendAndResultRange)
{
    TimelineSong song;
    song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    auto* chorus = song.region ("Chorus");

    auto stored = clipRecordOn (*chorus, 0.5f);
    stored->blend.store (0.3f);
    auto retainedRecord = clipRecordOn (*chorus, 0.5f);
    // The retained render has a range of its own, which is shown instead of the record's: 12000
    // samples at 24000 Hz from 2.0 s are 0.5 s.
    retainedRecord->retained = std::make_shared<AraRetainedRender>();
    retainedRecord->retained->rate = 24000.0;
    retainedRecord->retained->start = 2.0;
    retainedRecord->retained->processed = constantBuffer (1, 12000, 0.5f);
    auto unprocessedOnly = clipRecordOn (*chorus, 0.5f);
    // An empty buffer counts as no result, so the entry shows neither a blend nor a range although
    // a record exists.
    unprocessedOnly->processed.setSize (0, 0);
    auto played = clipRecordOn (*chorus, 0.5f);
    played->blend.store (0.7f);
    // Differs from the region's own start at 2.5 s, so the range expected below can come from this
    // record only.
    played->sourceStart = 3.0;
    played->processed = constantBuffer (2, 24000, 0.5f);
    auto noRate = clipRecordOn (*chorus, 0.5f);
    // A rate of zero cannot turn samples into seconds. The result still counts as present, but its
    // range is reported as 0 and 0.
    noRate->rate = 0.0;

    struct Case
    {
        const char* what;
        std::shared_ptr<AraArchivedClip> record, playing;
        bool hasProcessed;
        float blend;
        double resultStart, resultDuration;
    };
    // The order matters: nothing in the loop takes a record away again, so the case without one
    // has to come first.
    const Case cases[] = {
        { "no record", nullptr, nullptr, false, 0.0f, 0.0, 0.0 },
        { "a record without a result", unprocessedOnly, nullptr, false, 0.0f, 0.0, 0.0 },
        { "a record with a result", stored, nullptr, true, 0.3f, 2.5, 1.0 },
        { "a record with a retained render", retainedRecord, nullptr, true, 1.0f, 2.0, 0.5 },
        { "a record at no rate", noRate, nullptr, true, 1.0f, 0.0, 0.0 },
        { "a record and another one played", stored, played, true, 0.7f, 3.0, 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.record != nullptr)
            song.controller.setClipRecord (chorus, c.record);
        // Set in every case, null included, so a played record does not carry over to the next
        // one.
        song.controller.setRenderedResult (chorus, c.playing);
        const auto snapshot = song.viewerSync().describe();
        const auto* entry = song.entryOf (snapshot, "Chorus");
        ASSERT_NE (entry, nullptr);
        // The id always comes from the stored record. A different record being played changes the
        // blend and the range, not the identity of the clip.
        EXPECT_EQ (entry->clipId, c.record != nullptr ? c.record->clipId : juce::String());
        EXPECT_EQ (entry->hasProcessed, c.hasProcessed);
        EXPECT_FLOAT_EQ (entry->blend, c.blend);
        EXPECT_DOUBLE_EQ (entry->resultSourceStart, c.resultStart);
        EXPECT_DOUBLE_EQ (entry->processedLength, c.resultDuration);
    }
}

TEST (AraTimelineModelClips, TheSelectedEntryShowsTheProcessorsClipOnceItsSourceIsIn)
{
    TimelineSong song;
    song.settle();
    ASSERT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));
    ASSERT_TRUE (song.owner.isSourceAvailable());
    song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    // This record has a result and a blend of 0.4, while the processor has another clip id and no
    // processed audio. The entry's values therefore tell which of the two it was built from.
    const auto record = song.plant ("Verse", 0.5f);
    record->blend.store (0.4f);
    ASSERT_NE (record->clipId, song.owner.getClipState().clipId());
    ASSERT_FALSE (song.owner.hasProcessedAudioLoaded());

    const auto shown = song.sync.describe();
    const auto* verse = song.entryOf (shown, "Verse");
    const auto* chorus = song.entryOf (shown, "Chorus");
    ASSERT_NE (verse, nullptr);
    ASSERT_NE (chorus, nullptr);
    EXPECT_TRUE (verse->isCurrent);
    EXPECT_FALSE (chorus->isCurrent);
    // With the source loaded, the processor's clip is shown and the planted record is passed over.
    EXPECT_EQ (verse->clipId, song.owner.getClipState().clipId());
    EXPECT_EQ (verse->hasProcessed, song.owner.hasProcessedAudioLoaded());
    EXPECT_EQ (verse->blend, song.owner.getPlaybackBlend());
    EXPECT_EQ (verse->voiceLabel, operationDisplayName (song.owner.getClipState(), song.owner.getVoice()));

    // Picked another clip: until its audio is in, the entry shows the clip's record.
    juce::String error;
    ASSERT_TRUE (song.owner.applyClipTimelineEdit (song.controller.regionNumber (song.region ("Chorus")), error)) << error;
    // The pick is accepted at once, but the audio is still to come. Until then Verse stays the
    // current entry.
    ASSERT_FALSE (song.owner.isSourceAvailable());
    const auto pending = song.sync.describe();
    const auto* stillVerse = song.entryOf (pending, "Verse");
    ASSERT_NE (stillVerse, nullptr);
    EXPECT_TRUE (stillVerse->isCurrent);
    EXPECT_EQ (stillVerse->clipId, record->clipId);
    EXPECT_TRUE (stillVerse->hasProcessed);
    EXPECT_FLOAT_EQ (stillVerse->blend, 0.4f);

    // Lets the pick run to its end, after which Chorus is the current entry.
    song.settle();
    const auto afterwards = song.sync.describe();
    const auto* chosen = song.entryOf (afterwards, "Chorus");
    ASSERT_NE (chosen, nullptr);
    EXPECT_TRUE (chosen->isCurrent);
}

TEST (AraTimelineModelClips, AClipProcessorsStageIsShownInMilliseconds)
{
    TimelineSong song;
    song.settle();
    auto* clip = song.sync.createClipProcessor (false);
    ASSERT_NE (clip, nullptr);
    auto& shown = static_cast<TimelineProcessor&> (*clip);
    // Running, stage 4, 12.5 seconds. The entry passes the stage on unchanged and turns the time
    // into 12500 ms.
    shown.showClipJob ({ true, 4, 12.5 });
    const auto snapshot = song.sync.describe();
    const auto* entry = song.entryOf (snapshot, "Verse");
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->jobStage, 4);
    EXPECT_DOUBLE_EQ (entry->jobStageTime, 12500.0);
    // Ends the shown job before the fixture is taken down.
    shown.clearClipJob();
}

TEST (AraTimelineModel, NothingIsAnsweredWhileTheHostEdits)
{
    TimelineSong song;
    song.settle();
    // Gives the transport something to report, so the unknown state during the edit below comes
    // from the edit and not from silence.
    song.insert.render ({ 48000, true }, 512, 512);
    ASSERT_FALSE (song.sync.describe().entries.empty());

    song.doc.getController().beginEditing();
    const auto snapshot = song.sync.describe();
    EXPECT_FALSE (snapshot.available);
    EXPECT_TRUE (snapshot.entries.empty());
    // Unknown even though the insert has just rendered.
    EXPECT_FALSE (song.owner.getTimelineTransport().transportKnown);
    EXPECT_TRUE (song.viewerSync().gridTicks (0.0, 10.0, 10).empty());
    juce::String error;
    // A pick is refused too, although the region exists and has a valid number.
    EXPECT_FALSE (song.owner.applyClipTimelineEdit (song.controller.regionNumber (song.region ("Verse")), error));
    song.doc.getController().endEditing();

    EXPECT_TRUE (song.sync.describe().available);
    // At two seconds a bar, the ticks fall on 0, 2, 4, 6, 8 and 10 s; the end of the range is
    // included.
    EXPECT_EQ (song.viewerSync().gridTicks (0.0, 10.0, 10).size(), 6u);
}

//==============================================================================
TEST (AraTimelineModelGrid, BarsAreThinnedToTheTickBudgetAndCountedWithoutBarZero)
{
    TimelineSong song;   // 120 bpm in 4/4: a bar every two seconds
    auto& sync = song.viewerSync();

    // The range holds 1000 bar starts. Every fourth would still be 250 ticks, over the budget of
    // 200, so every eighth is kept: 125 ticks, labelled 1, 9, 17 up to 993.
    const auto thousandBars = sync.gridTicks (0.0, 1998.0, 200);
    ASSERT_EQ (thousandBars.size(), 125u);
    EXPECT_EQ (thousandBars[0].label, "1");
    EXPECT_EQ (thousandBars[1].label, "9");
    EXPECT_DOUBLE_EQ (thousandBars[1].seconds, 16.0);
    EXPECT_EQ (thousandBars.back().label, "993");

    // Bars before the start of the song count down from -1, so label 1 at 0 s follows directly on
    // -1 at -2 s.
    EXPECT_EQ (labelsOf (sync.gridTicks (-5.0, 5.0, 20)), (std::vector<juce::String> { "-2", "-1", "1", "2", "3" }));
    EXPECT_EQ (timesOf (sync.gridTicks (-5.0, 5.0, 20)), (std::vector<double> { -4.0, -2.0, 0.0, 2.0, 4.0 }));
    // Bars 3, 4 and 5 start at 4, 6 and 8 s. Three are one too many, so every second one stays.
    EXPECT_EQ (labelsOf (sync.gridTicks (3.0, 9.0, 2)), (std::vector<juce::String> { "3", "5" }));

    struct Case
    {
        const char* what;
        double start, end;
        int maxTicks;
    };
    // Each of these has to give an empty grid straight away; the last two would otherwise mean
    // counting through an endless or huge number of bars.
    const Case nothing[] = {
        { "an empty range", 4.0, 4.0, 10 },
        { "a reversed range", 8.0, 2.0, 10 },
        { "no tick allowed", 0.0, 10.0, 0 },
        { "an endless range", 0.0, std::numeric_limits<double>::infinity(), 10 },
        { "a range past any song", 0.0, 1.0e9, 10 },
    };
    for (const auto& c : nothing)
        EXPECT_TRUE (sync.gridTicks (c.start, c.end, c.maxTicks).empty()) << c.what;
}

TEST (AraTimelineModelGrid, TheGridFollowsTheHostsTempoMapAndNeedsAllOfIt)
{
    TimelineSong song;
    auto& sync = song.viewerSync();

    // Bars of 3/4 at 60 bpm: three seconds each.
    song.doc.updateMusicalContent (song.timeline, AraMusicalContent::constant (60.0, 3, 4));
    EXPECT_EQ (timesOf (sync.gridTicks (0.0, 10.0, 10)), (std::vector<double> { 0.0, 3.0, 6.0, 9.0 }));

    // 120 bpm for the first bar, 60 bpm from there on.
    AraMusicalContent slower;
    // Four quarters in two seconds, then four in four seconds. The bar at quarter 12 lies past the
    // last entry and continues at the last tempo: 6 + 4 = 10 s.
    slower.tempo = { { 0.0, 0.0 }, { 2.0, 4.0 }, { 6.0, 8.0 } };
    slower.barSignatures = { { 4, 4, 0.0 } };
    song.doc.updateMusicalContent (song.timeline, slower);
    EXPECT_EQ (timesOf (sync.gridTicks (0.0, 10.0, 10)), (std::vector<double> { 0.0, 2.0, 6.0, 10.0 }));

    struct Case
    {
        const char* what;
        std::function<void (AraMusicalContent&)> change;
    };
    // A tempo needs two entries to have a slope, and bars need a signature to have a length. With
    // either missing there is no grid at all instead of a guessed one.
    const Case incomplete[] = {
        { "one tempo entry", [] (AraMusicalContent& c) { c.tempo.resize (1); } },
        { "tempo unavailable", [] (AraMusicalContent& c) { c.tempoAvailable = false; } },
        { "bar signatures unavailable", [] (AraMusicalContent& c) { c.barSignaturesAvailable = false; } },
        { "no bar signature", [] (AraMusicalContent& c) { c.barSignatures.clear(); } },
    };
    for (const auto& c : incomplete)
    {
        // Starts from complete content each time, so the cases do not add up.
        auto content = AraMusicalContent::constant (120.0);
        c.change (content);
        song.doc.updateMusicalContent (song.timeline, content);
        EXPECT_TRUE (sync.gridTicks (0.0, 10.0, 10).empty()) << c.what;
        // Giving up early must still close the readers that were opened on the way.
        EXPECT_EQ (song.doc.getContentAccess().openReaders(), 0) << c.what;
    }
}

TEST (AraTimelineModelGrid, RegionsOfTwoMusicalContextsGiveNoGrid)
{
    TimelineSong song;
    // Shows that the viewer has a grid to lose before the second context comes in.
    EXPECT_FALSE (song.viewerSync().gridTicks (0.0, 10.0, 10).empty());
    auto& other = song.doc.addMusicalContext ("Other timeline", AraMusicalContent::constant (90.0));
    auto& guide = song.doc.addRegionSequence ("Guide", other);
    // The viewer now shows regions at 120 and at 90 bpm, and no single grid fits both.
    song.doc.addPlaybackRegion (song.edit, guide, AraPlacement::of (0.0, 1.0, 0.0), "Guide take");
    EXPECT_TRUE (song.viewerSync().gridTicks (0.0, 10.0, 10).empty());

    // The insert shows only its own track's regions, all on one context.
    EXPECT_EQ (song.sync.gridTicks (0.0, 10.0, 10).size(), 6u);
}

//==============================================================================
TEST (AraTimelineModelReaders, TheSourceOfASelectedRegionIsReadWhileTheHostAllowsIt)
{
    TimelineSong song;
    song.doc.addPlaybackRegion (song.edit, song.doubles, AraPlacement::of (0.0, 1.0, 0.0), "Double");
    const auto verse = song.controller.regionNumber (song.region ("Verse"));
    {
        const auto reader = song.owner.createAraSourceReader (verse);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 4 * 48000);
        EXPECT_EQ (reader->numChannels, 2u);
        juce::AudioBuffer<float> read (2, 480);
        // Reads 480 samples from position 4800 into both channels, away from the start so that a
        // lost offset would show.
        ASSERT_TRUE (reader->read (&read, 0, 480, 4800, true, true));
        juce::AudioBuffer<float> expected (2, 480);
        for (int c = 0; c < 2; ++c)
            expected.copyFrom (c, 0, *song.take.audio, c, 4800, 480);
        // Exactly zero: the samples have to arrive unchanged.
        EXPECT_EQ (largestDifference (read, expected), 0.0f);
    }

    // Not among the insert's regions, or no clip with that number.
    EXPECT_EQ (song.owner.createAraSourceReader (song.controller.regionNumber (song.region ("Double"))), nullptr);
    // No region has this number, since the controller numbered just a few here.
    EXPECT_EQ (song.owner.createAraSourceReader (verse + 100), nullptr);
    // The viewer is shown every region, so the one refused to the insert is open to it.
    EXPECT_NE (song.viewer.createAraSourceReader (song.controller.regionNumber (song.region ("Double"))), nullptr);

    // The reader made above went with its scope, so none is in use when access is withdrawn. A new
    // one is refused from here on.
    song.doc.setSampleAccess (song.take, false);
    EXPECT_EQ (song.owner.createAraSourceReader (verse), nullptr);
}

TEST (AraTimelineModelReaders, APickedClipGoesToTheSynchroniser)
{
    TimelineSong song;
    song.settle();
    song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    const auto chorus = song.controller.regionNumber (song.region ("Chorus"));

    juce::String error;
    EXPECT_FALSE (song.owner.applyClipTimelineEdit (chorus + 100, error));
    EXPECT_EQ (error, "This clip is no longer available.");
    ASSERT_TRUE (song.owner.applyClipTimelineEdit (chorus, error)) << error;
    // The text still held the message of the failed attempt, so a successful pick has to clear it.
    EXPECT_TRUE (error.isEmpty());
    // The choice is pinned at once; the region is bound only after the song has settled.
    EXPECT_EQ (song.sync.getPinnedClip(), chorus);
    song.settle();
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Chorus"));
}

TEST (AraTimelineModelReaders, InstancesOfOneDocumentShareOneWaveformCache)
{
    TimelineSong song;
    // The cache is made when an instance first asks for it.
    EXPECT_EQ (song.controller.waveformCache, nullptr);
    const auto cache = song.owner.getAraClipWaveformState();
    ASSERT_NE (cache, nullptr);
    // The controller keeps the cache, which is how every instance of the document comes to the
    // same one.
    EXPECT_EQ (song.controller.waveformCache, cache);
    EXPECT_EQ (song.viewer.getAraClipWaveformState(), cache);

    // Another document has its own.
    TimelineSong other;
    EXPECT_NE (other.owner.getAraClipWaveformState(), cache);
}
} // namespace
} // namespace qorm::test
