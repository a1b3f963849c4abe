/*
 * Checks how a plug-in instance binds to a clip of an ARA document, reads its audio and moves on
 * to another clip. A test arranges the document, then advances the synchroniser with settle, with
 * ticks of a chosen length or with becomeActive, which follows the selection at once. It then
 * looks at the held audio, the place on the timeline, the notice to the user and the count of host
 * reads. Counting reads matters because several rules are about not reading: after a move, while
 * audio is unavailable, and soon after a failure.
 */
#include "tests/ara/FollowingSong.h"

#include "core/JsonValues.h"
#include "core/WorkspaceUndoHistory.h"
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "platform/Resampler.h"
#include "processor/WorkspaceAuditionBus.h"
#include "tests/support/gui/BrowserChild.h"

namespace qorm::test
{
namespace
{
const juce::String waiting ("Waiting for original audio from your DAW");

// A value of 0 does not mean unlimited: it turns new processing off, as the hint cases show.
juce::var limitsOf (int seconds)
{
    auto* limits = new juce::DynamicObject();
    limits->setProperty ("schema_version", 2);
    limits->setProperty ("max_recording_seconds", seconds);
    return limits;
}

TEST (ClipFollowingBinding, BoundInstancesShareTheDocumentsBusAndHistoryAndStopOnlyTheirOwnAuditions)
{
    FollowingSong song;
    auto& other = processorOf (song.doc.addInstance (&song.doubles, ARA::kARAPlaybackRendererRole, "Doubles insert"));
    const auto shares = song.controller.getDocumentShares();
    for (auto* p : { &song.owner, &other })
    {
        // Asking for a timeline of its own has no effect on a bound instance; it stays null, and
        // the history and bus come from the document.
        p->ensureCapturedClipTimeline();
        EXPECT_EQ (p->getCapturedClipTimeline(), nullptr);
        EXPECT_EQ (p->getUndoHistory(), shares.undoHistory);
        EXPECT_EQ (&p->getAuditionBus(), shares.auditionBus.get());
        ASSERT_NE (p->getClipSynchronizer(), nullptr);
        // The callbacks are keyed by synchroniser, so both instances are registered side by side,
        // once each.
        EXPECT_EQ (song.controller.storeCallbacks.count (p->getClipSynchronizer()), 1u);
    }

    auto& bus = *shares.auditionBus;
    const auto item = std::make_shared<juce::AudioBuffer<float>> (constantBuffer (2, 48000, 0.5f));
    ASSERT_TRUE (bus.start (song.owner.getInstanceKey(), "clip", item, 48000.0, 1.0f, 0.0, true));
    // Auditions are kept by instance key. The other instance stops under its own key, so the one
    // started for the owner goes on playing.
    other.stopClipAudition();
    EXPECT_TRUE ((bool) bus.getStatus (song.owner.getInstanceKey())["playing"]);
    song.owner.stopClipAudition();
    EXPECT_FALSE ((bool) bus.getStatus (song.owner.getInstanceKey())["playing"]);
    song.expectNoViolation();
}

TEST (ClipFollowingBinding, TheOneClipIsHeldAtTheProcessorsRateAndPlacedOnTheHostTimeline)
{
    FollowingSong song;
    song.settle();
    // The take and the processor both run at 48000, so nothing is resampled and the samples must
    // be equal.
    EXPECT_EQ (largestDifference (song.heldAudio(), song.takeAudio (0.0, 2.0)), 0.0f);
    EXPECT_EQ (song.capturedStartSeconds(), 1.0);
    EXPECT_EQ (song.owner.getCaptureStartPosition()->getTimeInSamples().orFallback (0), 48000);
    EXPECT_EQ (song.owner.getCaptureEndPosition()->getTimeInSeconds().orFallback (0.0), 3.0);
    EXPECT_TRUE (song.owner.getProcessingNotice().isEmpty());
    EXPECT_TRUE (song.owner.isSourceAvailable());
    EXPECT_TRUE (song.owner.isSourceReady());
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));

    // Another rate is another clip: read again and resampled to exactly its length.
    song.insert.prepare (44100.0, 512);
    song.settle();
    // Two seconds at the new rate: 2 * 44100 = 88200, with no sample more or less from the
    // resampler.
    EXPECT_EQ (song.owner.getRecordedLength(), 88200);
    const auto expected = resampleAudioBuffer (song.takeAudio (0.0, 2.0), 48000.0, 44100.0);
    EXPECT_LT (largestDifference (song.heldAudio(), expected), 1.0e-3f);
    // The start stays at 1 s, which is now sample 44100.
    EXPECT_EQ (song.owner.getCaptureStartPosition()->getTimeInSamples().orFallback (0), 44100);
    song.expectNoViolation();
}

TEST (ClipFollowingBinding, TheClipLeftForTheSelectedOneIsStoredInItsRecord)
{
    FollowingSong song;
    auto& chorus = song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    song.doc.select ({ &chorus }, {});
    // Becoming active binds the selected clip at once, so no settle is needed before the next
    // check.
    song.sync.becomeActive();
    ASSERT_EQ (song.sync.getBoundRegion(), song.region ("Chorus"));
    EXPECT_EQ (largestDifference (song.heldAudio(), song.takeAudio (2.5, 1.0)), 0.0f);
    EXPECT_EQ (song.owner.getAraSourceOffset(), 2.5);
    // Kept to show later that the verse got an id of its own and that the stored record belongs to
    // the chorus.
    const auto chorusClip = song.owner.getClipState().clipId();

    juce::String error;
    ASSERT_TRUE (song.sync.selectClip (song.controller.regionNumber (song.region ("Verse")), error));
    song.settle();
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));
    EXPECT_EQ (song.capturedStartSeconds(), 1.0);
    EXPECT_NE (song.owner.getClipState().clipId(), chorusClip);

    // Nothing in the test stores the chorus explicitly. Leaving it for the verse did, with its own
    // id, source start and audio.
    const auto stored = song.controller.clipRecordFor (song.region ("Chorus"));
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->clipId, chorusClip);
    EXPECT_EQ (stored->sourceStart, 2.5);
    EXPECT_EQ (largestDifference (stored->unprocessed, song.takeAudio (2.5, 1.0)), 0.0f);
    song.expectNoViolation();
}

TEST (ClipFollowingBinding, APendingCloneVoiceSurvivesOnlyTheFirstClip)
{
    FollowingSong song;
    // The clip id goes into both the voice and the presentation around it, so the pending voice is
    // tied to the clip that is current when this is called.
    const auto pendingVoice = [&song] (const juce::String& clipId)
    {
        auto* voice = new juce::DynamicObject();
        voice->setProperty ("clipId", clipId);
        voice->setProperty ("panelOpen", true);
        voice->setProperty ("voice", "Clone");
        auto* presentation = new juce::DynamicObject();
        presentation->setProperty ("clipId", clipId);
        presentation->setProperty ("pendingVoice", juce::var (voice));
        song.owner.getClipState().setPresentation (juce::var (presentation));
    };
    const auto voiceKept = [&song]
    { return memberValue (memberValue (song.owner.getClipState().presentation(), "pendingVoice"), "voice") == juce::var ("Clone"); };

    pendingVoice (song.owner.getClipState().clipId());
    song.settle();   // the first clip: nothing held before it
    EXPECT_TRUE (voiceKept());

    auto& chorus = song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    // The same pending voice again, but now the verse is already held. Going to the chorus is a
    // real change of clip, so the voice must not come along.
    pendingVoice (song.owner.getClipState().clipId());
    song.doc.select ({ &chorus }, {});
    song.sync.becomeActive();
    ASSERT_EQ (song.sync.getBoundRegion(), song.region ("Chorus"));
    EXPECT_FALSE (voiceKept());
}

//==============================================================================
TEST (ClipFollowingHints, EachClipThatCannotBeFollowedSaysWhy)
{
    struct Case
    {
        const char* name;
        // Runs before the first settle, so no clip has been bound yet. Once one is bound, a second
        // region brings no hint, as the next test shows.
        std::function<void (FollowingSong&)> arrange;
        juce::String hint;
    };
    const Case cases[] = {
        { "two regions, none pinned",
          [] (FollowingSong& s) { s.doc.addPlaybackRegion (s.edit, s.vocals, AraPlacement::of (2.5, 1.0, 4.0), "Chorus"); },
          selectOneClip ("90 seconds max") },
        { "time-stretched", [] (FollowingSong& s) { s.doc.timeStretch (s.verse, 3.0); },
          "Render the time-stretched clip in your DAW to use its original audio" },
        { "over the limit", [] (FollowingSong& s) { s.owner.setProcessingLimits (limitsOf (1)); }, "1 seconds max" },
        { "processing disabled", [] (FollowingSong& s) { s.owner.setProcessingLimits (limitsOf (0)); }, "New processing disabled" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FollowingSong song;
        c.arrange (song);
        song.settle();
        EXPECT_EQ (song.owner.getProcessingNotice(), c.hint);
        // A refused clip leaves nothing behind: no audio, no bound region and no source.
        EXPECT_EQ (song.owner.getRecordedLength(), 0);
        EXPECT_EQ (song.sync.getBoundRegion(), nullptr);
        EXPECT_FALSE (song.owner.isSourceAvailable());
        song.expectNoViolation();
    }
}

TEST (ClipFollowingHints, TheBoundClipStaysBoundWhileSeveralAreCandidates)
{
    FollowingSong song;
    song.settle();
    const auto clipId = song.owner.getClipState().clipId();
    // Added after the verse was bound. The same two regions with nothing bound would give the hint
    // to select one clip.
    song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    song.settle();
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));
    EXPECT_EQ (song.owner.getClipState().clipId(), clipId);
    EXPECT_TRUE (song.owner.getProcessingNotice().isEmpty());
    song.expectNoViolation();
}

//==============================================================================
TEST (ClipFollowingReading, UnreadableAudioWaitsAndIsReadAgainNoSoonerThanASecondLater)
{
    // Without a playback renderer only the synchroniser reads the take.
    FollowingSong song (ARA::kARAEditorViewRole);
    auto& access = song.doc.getAudioAccess();

    song.doc.setSampleAccess (song.take, false);
    song.settle();
    EXPECT_EQ (song.owner.getProcessingNotice(), waiting);
    // While access is off the host must not be asked for samples, so waiting costs no read at all.
    EXPECT_EQ (access.readCount(), 0);
    song.doc.setSampleAccess (song.take, true);
    song.settle();
    EXPECT_EQ (song.owner.getRecordedLength(), 96000);
    EXPECT_TRUE (song.owner.getProcessingNotice().isEmpty());

    FollowingSong failing (ARA::kARAEditorViewRole);
    auto& reads = failing.doc.getAudioAccess();
    failing.doc.setReadsFail (failing.take, true);
    // The first tick sees the target and starts the quiet time; the second is past it, reads once
    // and fails.
    failing.tick();
    failing.tick();   // past the quiet time of the first target
    EXPECT_EQ (failing.owner.getProcessingNotice(), waiting);
    const auto afterFirst = reads.readCount();
    EXPECT_EQ (afterFirst, 1);
    // 900 ms in three steps, all within the second after the failure, so the count stays at one.
    for (const double ms : { 300.0, 300.0, 300.0 })
        failing.tick (ms);
    EXPECT_EQ (reads.readCount(), afterFirst);
    failing.tick (150.0);   // 1050 ms after the failure
    EXPECT_EQ (reads.readCount(), afterFirst + 1);

    failing.doc.setReadsFail (failing.take, false);
    // The second failure started a new wait, so a full second has to pass before the repaired
    // source is read.
    failing.tick (1000.0);
    EXPECT_EQ (failing.owner.getRecordedLength(), 96000);
    EXPECT_TRUE (failing.owner.getProcessingNotice().isEmpty());
    song.expectNoViolation();
    failing.expectNoViolation();
    EXPECT_EQ (reads.openReaders(), 0);
}

TEST (ClipFollowingReading, TheBoundClipMovedIsPlacedAgainWithoutReadingIt)
{
    FollowingSong song (ARA::kARAEditorViewRole);
    song.settle();
    const auto reads = song.doc.getAudioAccess().readCount();
    const auto clipId = song.owner.getClipState().clipId();
    song.doc.move (song.verse, 2.5);
    song.settle();
    // The two-second clip now runs from 2.5 s to 4.5 s. Only its place changed, so the audio
    // already held is still right and the clip keeps its id.
    EXPECT_EQ (song.capturedStartSeconds(), 2.5);
    EXPECT_EQ (song.owner.getCaptureEndPosition()->getTimeInSeconds().orFallback (0.0), 4.5);
    EXPECT_EQ (song.doc.getAudioAccess().readCount(), reads);
    EXPECT_EQ (song.owner.getClipState().clipId(), clipId);
    EXPECT_TRUE (song.owner.isSourceReady());
    song.expectNoViolation();
}

TEST (ClipFollowingReading, HostAudioIsReadInBlocksIntoAtMostTwoChannels)
{
    struct Case
    {
        int channels, samples, reads;
    };
    // A block holds 65536 samples: exactly one block takes one read, one sample more takes two,
    // and 131073 = 2 * 65536 + 1 takes three. The first row also has a third channel, which is
    // dropped.
    const Case cases[] = { { 3, 65536, 1 }, { 1, 65537, 2 }, { 2, 131073, 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, " + juce::String (c.samples) + " samples");
        FollowingSong song (ARA::kARAEditorViewRole);
        auto audio = makeAraTestTone (c.channels, c.samples, 48000.0);
        // Values that are not finite come out as 0, so they cannot spread into later processing.
        audio.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
        audio.setSample (0, 8, std::numeric_limits<float>::infinity());
        auto& source = song.doc.addAudioSource ("Long take", audio, 48000.0);
        auto& modification = song.doc.addAudioModification (source, "Long take edit");
        song.doc.addPlaybackRegion (modification, song.doubles, AraPlacement::of (0.0, c.samples / 48000.0, 0.0), "Long");

        // Starts from the synchroniser's current target and changes only what describes the long
        // region, so the other fields keep their values.
        auto target = song.sync.getCurrent();
        target.region = song.region ("Long");
        target.source = plugInSourceNamed (song.doc, "Long take");
        target.sourceOffset = 0.0;
        target.duration = c.samples / 48000.0;
        const auto before = song.doc.getAudioAccess().readCount();
        juce::AudioBuffer<float> captured;
        ASSERT_TRUE (song.sync.captureUnprocessedAudio (target, captured, 0.0));
        EXPECT_EQ (song.doc.getAudioAccess().readCount() - before, c.reads);
        EXPECT_EQ (captured.getNumChannels(), std::min (c.channels, 2));
        EXPECT_EQ (captured.getNumSamples(), c.samples);
        EXPECT_EQ (captured.getSample (0, 7), 0.0f);
        // The last sample of the last channel shows that the final short block landed in its
        // place. With 65537 samples that block is a single sample at index 65536.
        EXPECT_EQ (captured.getSample (0, 8), 0.0f);
        EXPECT_EQ (captured.getSample (captured.getNumChannels() - 1, c.samples - 1),
                   audio.getSample (captured.getNumChannels() - 1, c.samples - 1));

        // A range past the source's end is refused before any read.
        target.duration += 1.0;
        EXPECT_FALSE (song.sync.captureUnprocessedAudio (target, captured, 0.0));
        EXPECT_EQ (song.doc.getAudioAccess().readCount() - before, c.reads);
        EXPECT_EQ (song.doc.getAudioAccess().openReaders(), 0);
        song.expectNoViolation();
    }
}

//==============================================================================
// With the editor open the host's selection is followed on the timer's ticks.
TEST (ClipFollowingSelection, TheHostsSelectionIsFollowedOnceTheQuietTimeIsOver)
{
    QORM_SKIP_WITHOUT_BROWSER();
    FollowingSong song;
    auto& chorus = song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    // Selected before the editor exists, so opening it has something to follow.
    song.doc.select ({ &chorus }, {});
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    {
        // Needed only while the editor is created, so it ends with this scope.
        ScopedStandaloneBrowserChild browserChild;
        editor.reset (song.owner.createEditor());
    }
    // Opening the editor follows at once.
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Chorus"));

    // The selection and the tick that first sees its new clip each start the quiet time.
    song.doc.select ({ &song.verse }, {});
    // The first tick sees the verse and starts the quiet time again; the second is only 100 ms
    // later, so the chorus stays. The tick after the loop makes it 200 ms.
    for (int i = 0; i < 2; ++i)
    {
        song.tick (100.0);
        EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Chorus"));
    }
    song.tick (100.0);
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));

    // A local edit holds the selection off too.
    song.doc.select ({ &chorus }, {});
    song.tick (200.0);
    song.tick (100.0);
    // Without this the next tick would be 200 ms after the chorus was first seen and would bind
    // it. The edit starts the time again, so one more tick is needed.
    song.sync.noteLocalChange();
    song.tick (100.0);
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));
    song.tick (100.0);
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Chorus"));

    // Several regions selected: the bound one stays.
    song.doc.select ({ &song.verse, &chorus }, {});
    song.settle();
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Chorus"));
    EXPECT_GT (song.sync.getEditorUpdateCount(), 0);
    // Closed before the last check, so that anything the editor does on closing is covered too.
    editor.reset();
    song.expectNoViolation();
}
} // namespace
} // namespace qorm::test
