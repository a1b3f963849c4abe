// The view snapshot against the fake processor: the live take with and without
// overdub, the order of entries, what an entry carries and when a clip is editable.
#include "tests/timeline/OverdubFixture.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using namespace test;

// The processor records a take from `start` seconds, `samples` long so far.
void recordLive (FakeTimelineProcessor& processor, double start, int64_t samples)
{
    // A take is live only with these flags set. Its length is a sample count, and 22050 samples
    // read back as 0.5 s in the tests below.
    processor.takeInProgress = true;
    processor.take.capturing = true;
    processor.take.recordedSamples = samples;
    // The take start is stored as a position, so the seconds have to go through positionAt first.
    processor.setTakeStart (processor.positionAt (start));
}

// Tests can use the fixture's timeline and processor directly as members. The table tests build a
// separate OverdubFixture for each case, so no clip or serial carries over from one row to the
// next.
class ViewSnapshot : public ::testing::Test, public OverdubFixture
{
};

// One expected entry. The key is 0 for the live take and the clip's serial otherwise, so two parts
// of the same clip share a key.
struct Shown
{
    int64_t key;
    double start, duration, sourceStart, sourceSpan;
    bool recording;
};

// With overdub on, a clip that the take overlaps is cut around it, and a clip wholly under it gets
// no entry. In the first case the take covers 2.0 to 2.5 s of a clip running from 1.0 to 4.0 s
// with source start 0.5. The left part keeps 1.0 s from source 0.5. The right part begins 1.5 s
// into the clip, so its source start is 0.5 + 1.5 = 2.0 and 1.5 s remain. Without overdub the clip
// stays whole and overlaps the take.
TEST_F (ViewSnapshot, TheLiveTakeShowsBetweenThePartsOfTheClipsItOverdubs)
{
    struct Clip
    {
        double start, duration, sourceStart;
    };
    struct Case
    {
        const char* what;
        bool overdub;
        std::vector<Clip> clips;
        std::vector<Shown> shown;
    };
    // The take records from 2.0 s and is 0.5 s long so far.
    const Case cases[] = {
        { "overdub over a clip's middle", true, { { 1.0, 3.0, 0.5 } },
          { { 1, 1.0, 1.0, 0.5, 1.0, false }, { 0, 2.0, 0.5, 0.0, 0.5, true }, { 1, 2.5, 1.5, 2.0, 1.5, false } } },
        { "the same without overdub", false, { { 1.0, 3.0, 0.5 } },
          { { 1, 1.0, 3.0, 0.5, 3.0, false }, { 0, 2.0, 0.5, 0.0, 0.5, true } } },
        { "clips that only touch the take", true, { { 0.0, 2.0, 0.0 }, { 2.5, 1.0, 0.0 } },
          { { 1, 0.0, 2.0, 0.0, 2.0, false }, { 0, 2.0, 0.5, 0.0, 0.5, true }, { 2, 2.5, 1.0, 0.0, 1.0, false } } },
        { "a clip inside the take", true, { { 2.1, 0.2, 0.0 } }, { { 0, 2.0, 0.5, 0.0, 0.5, true } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The expected keys 1 and 2 hold because each fresh rig numbers its clips from 1 in the
        // order they are placed.
        OverdubFixture rig;
        for (const auto& clip : c.clips)
        {
            auto& placed = rig.placeClipWithState (clip.start, clip.duration, indexedAudio (1, 200000), nullptr);
            placed.sourceStart = clip.sourceStart;
            // The clip placed last stays selected, so the isCurrent check below shows that a
            // recording take displaces it.
            rig.timeline.setCurrentClip (&placed);
        }
        rig.timeline.overdub = c.overdub;
        recordLive (rig.processor, 2.0, 22050);

        const auto snapshot = rig.timeline.describe();
        // This has to be an assertion: the loop indexes the snapshot by the expected count and
        // would read past the end of a shorter list.
        ASSERT_EQ (snapshot.entries.size(), c.shown.size());
        for (size_t i = 0; i < c.shown.size(); ++i)
        {
            SCOPED_TRACE ("entry " + juce::String ((int) i));
            const auto& entry = snapshot.entries[i];
            const auto& expected = c.shown[i];
            EXPECT_EQ (entry.key, expected.key);
            EXPECT_DOUBLE_EQ (entry.start, expected.start);
            EXPECT_DOUBLE_EQ (entry.duration, expected.duration);
            EXPECT_DOUBLE_EQ (entry.sourceStart, expected.sourceStart);
            EXPECT_DOUBLE_EQ (entry.sourceSpan, expected.sourceSpan);
            EXPECT_EQ (entry.isRecording, expected.recording);
            EXPECT_EQ (entry.isCurrent, expected.recording) << "only the live take is current while it records";
            EXPECT_EQ (entry.laneLabel, "Recorded takes");
            if (expected.recording)
            {
                EXPECT_EQ (entry.name, "Recording");
                EXPECT_TRUE (entry.clipId.isEmpty());
            }
        }
    }
}

TEST_F (ViewSnapshot, EntriesAreOrderedByStartThenSerialAndHiddenOrUnplacedClipsAreLeftOut)
{
    EXPECT_FALSE (ClipTimelineSnapshot().available);
    const auto empty = timeline.describe();
    EXPECT_TRUE (empty.available) << "a timeline without clips is still a timeline";
    EXPECT_TRUE (empty.entries.empty());

    // The latest clip is placed first, so sorting by serial alone would give another order. The
    // expected list is the take at 1.0 s with key 0, then first and second, which share that start
    // and are settled by serial, then late at 2.0 s.
    auto& late = placeClipWithState (2.0, 0.5, indexedAudio (1, 22050), nullptr);
    auto& first = placeClipWithState (1.0, 0.5, indexedAudio (1, 22050), nullptr);
    auto& second = placeClipWithState (1.0, 0.5, indexedAudio (1, 22050), nullptr);
    // This clip and the next start before all the others, so either would head the list if it were
    // not left out.
    placeClipWithState (0.0, 0.5, indexedAudio (1, 22050), nullptr).hidden = true;
    placeClipWithState (0.5, 0.5, indexedAudio (1, 22050), nullptr).placed = false;
    recordLive (processor, 1.0, 4410);

    std::vector<int64_t> keys;
    for (const auto& entry : timeline.describe().entries)
        keys.push_back (entry.key);
    EXPECT_EQ (keys, (std::vector<int64_t> { 0, first.serial, second.serial, late.serial }));
}

TEST_F (ViewSnapshot, AnEntryCarriesItsClipAndItsJobAndTheCurrentOneTheLiveBlend)
{
    processor.transport.hasPosition = true;
    processor.transport.timeInSamples = 123456;
    // At 44100 Hz the original lasts 2.0 s and the result 1.0 s. As the result starts at 1.5 s in
    // the source, it ends at 1.5 + 1.0 = 2.5 s, which is the sourceExtent expected below.
    auto& clip = placeClipWithState (1.0, 2.0, indexedAudio (2, 88200), indexedAudio (2, 44100));
    clip.resultSourceStart = 1.5;
    clip.sourcePath = "/music/take.wav";
    clip.voiceLabel = "Alto";
    // The stored blend differs from the live 0.8 set below, so the check can tell which of the two
    // the current entry shows. The other clip is not current and keeps its stored 0.3.
    clip.blend = 0.4f;
    clip.trimmed = true;
    auto& other = placeClipWithState (4.0, 1.0, indexedAudio (1, 44100), nullptr);
    other.blend = 0.3f;
    auto& q = giveProcessor (other);
    // The 2.5 given here comes out as 2500 in jobStageTime, so the snapshot scales it by a
    // thousand.
    q.job = { true, 4, 2.5 };
    timeline.setCurrentClip (&clip);
    processor.fields.liveBlend = 0.8f;

    const auto snapshot = timeline.describe();
    EXPECT_EQ (snapshot.transport.timeInSamples, 123456);
    ASSERT_EQ (snapshot.entries.size(), 2u);
    const auto& entry = snapshot.entries[0];
    EXPECT_EQ (entry.clipId, clip.id);
    EXPECT_EQ (entry.waveformKey, clip.id + ":/music/take.wav");
    EXPECT_EQ (entry.voiceLabel, "Alto");
    EXPECT_DOUBLE_EQ (entry.sourceSpan, 2.0);
    EXPECT_DOUBLE_EQ (entry.resultSourceStart, 1.5);
    EXPECT_DOUBLE_EQ (entry.processedLength, 1.0);
    EXPECT_DOUBLE_EQ (entry.sourceExtent, 2.5) << "the result reaches past the unprocessed audio";
    EXPECT_TRUE (entry.hasProcessed && entry.hasSource && entry.trimmed && entry.isCurrent);
    EXPECT_EQ (entry.blend, 0.8f) << "the current clip shows the blend as heard";
    EXPECT_EQ (entry.jobStage, 0);

    const auto& busy = snapshot.entries[1];
    EXPECT_FALSE (busy.hasProcessed || busy.isCurrent);
    EXPECT_EQ (busy.blend, 0.3f);
    EXPECT_EQ (busy.jobStage, 4);
    EXPECT_DOUBLE_EQ (busy.jobStageTime, 2500.0);
}

// Each row starts from an editable clip and changes one condition, so a failing row names the
// condition that no longer counts.
TEST_F (ViewSnapshot, OnlyAnIdleClipWithAudioIsEditableAndOnlyInGetQorm)
{
    struct Case
    {
        const char* what;
        std::function<void (FakeTimelineProcessor&, CapturedClipTimeline&, TimelineClip&)> change;
        bool editable;
    };
    const Case cases[] = {
        { "an idle clip in getQORM", [] (auto&, auto&, auto&) {}, true },
        { "in a plug-in", [] (auto& p, auto&, auto&) { p.primary = false; }, false },
        { "with a job in its own processor", [] (auto&, auto&, auto& clip) { clip.ownProcessor = std::make_unique<FakeTimelineProcessor>(); }, false },
        { "waiting for a parent's result", [] (auto&, auto&, auto& clip) { clip.pendingParent = "parent"; }, false },
        { "while the clip state has an activity under review", [] (auto& p, auto&, auto&) { p.activity = true; }, false },
        { "while a take records", [] (auto& p, auto&, auto&) { p.take.capturing = true; }, false },
        { "while a take waits to be finalised", [] (auto& p, auto&, auto&) { p.take.takeEndPending = true; }, false },
        { "while capture is armed", [] (auto& p, auto&, auto&) { p.take.captureArmed = true; }, false },
        { "while a capture start is requested", [] (auto& p, auto&, auto&) { p.take.captureStartRequested = true; }, false },
        { "without unprocessed audio", [] (auto&, auto&, auto& clip) { clip.original = std::make_shared<juce::AudioBuffer<float>>(); }, false },
        { "of no length", [] (auto&, auto&, auto& clip) { clip.duration = 0.0; }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OverdubFixture rig;
        rig.processor.primary = true;
        auto& clip = rig.placeClipWithState (1.0, 1.0, indexedAudio (1, 44100), nullptr);
        c.change (rig.processor, rig.timeline, clip);
        const auto snapshot = rig.timeline.describe();
        // Guards the front() call below. It also shows that a clip of zero length still has an
        // entry and is merely not editable.
        ASSERT_FALSE (snapshot.entries.empty());
        EXPECT_EQ (snapshot.entries.front().editable, c.editable);
    }
}
} // namespace
} // namespace qorm
