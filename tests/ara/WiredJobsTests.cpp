// A host clip's job in its own clip processor, as a DAW runs it on the ARA test host:
// the service hears once that its result arrived, after the processor is released; and
// the host preparing the instance again holds off a new selection, not the bound clip.
#include "tests/ara/ClipProcessorSong.h"
#include "tests/ara/FollowingSong.h"

#include "editor/AudioPluginAudioProcessorEditor.h"
#include "tests/processor/ReopenedClip.h"
#include "tests/support/gui/BrowserChild.h"

namespace qorm::test
{
namespace
{
TEST (WiredJobs, AHostClipsDeliveredResultIsReportedOnceAfterItsProcessorIsReleased)
{
    ClipProcessorSong song;
    ASSERT_TRUE (song.deliverVerseJob());
    EXPECT_TRUE (song.owner.hasProcessedAudioLoaded());

    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! sentEndingWith (song.service, "/result-received").empty(); }, 10000));
    pumpMessagesFor (300);
    const auto reports = sentEndingWith (song.service, "/result-received");
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].path, "/v1/jobs/" + song.service.jobs().front().id + "/result-received");
    EXPECT_EQ (reports[0].header ("authorization"), std::string ("Bearer ") + clipJobToken);
    song.expectNoViolation();
}

// Hosts re-prepare an instance around renders and device changes, and some move their
// selection while they do: the clip the user works on stays until that has settled.
// The bound clip itself is kept current meanwhile: moved, it is placed again at once.
TEST (WiredJobs, AHostPrepareHoldsOffANewSelectionButNotTheBoundClip)
{
    QORM_SKIP_WITHOUT_BROWSER();
    FollowingSong song;
    auto& chorus = song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    song.doc.select ({ &song.verse }, {});
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    {
        ScopedStandaloneBrowserChild browserChild;
        editor.reset (song.owner.createEditor());
    }
    pumpMessagesFor (50);
    song.settle();
    ASSERT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));
    ASSERT_EQ (song.capturedStartSeconds(), 1.0);

    const auto prepareAgain = [&song]
    {
        song.insert.prepare (48000.0, 512);
        pumpMessagesFor (50);
    };

    // The tick that first sees the move starts a quiet time of its own; the prepare
    // within it does not hold the re-placement once that is over.
    song.doc.move (song.verse, 0.5);
    pumpMessagesFor (50);
    song.tick (100.0);
    song.tick (100.0);
    ASSERT_EQ (song.capturedStartSeconds(), 1.0) << "within the quiet time of the move";
    prepareAgain();
    song.tick (100.0);
    EXPECT_EQ (song.capturedStartSeconds(), 0.5);
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));

    // A selection seen just before a prepare: followed only 150 ms after the prepare,
    // where it would have been followed one tick earlier without it.
    song.settle();
    song.doc.select ({ &chorus }, {});
    song.tick (200.0);
    song.tick (100.0);
    prepareAgain();
    song.tick (100.0);
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Verse")) << "within the quiet time of the prepare";
    song.tick (100.0);
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Chorus"));

    editor.reset();
    song.expectNoViolation();
}
} // namespace
} // namespace qorm::test
