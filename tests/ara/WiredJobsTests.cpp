// A host clip's job in its own clip processor, as a DAW runs it on the ARA test host:
// the service hears once that its result arrived, after the processor is released; and
// the host preparing the instance holds its selection following off like a local change.
#include "tests/ara/ClipProcessorSong.h"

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

TEST (WiredJobs, TheHostPreparingTheInstanceHoldsTheSelectionOffForTheQuietTime)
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
    ASSERT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));

    // As a local edit would: a selection, the tick that first sees it, then the host
    // prepares the instance again (on its own thread).
    song.doc.select ({ &chorus }, {});
    song.tick (200.0);
    song.tick (100.0);
    song.insert.prepare (48000.0, 512);
    pumpMessagesFor (50);
    song.tick (100.0);
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Verse")) << "still within the quiet time of the prepare";
    song.tick (100.0);
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Chorus"));
    editor.reset();
    song.expectNoViolation();
}
} // namespace
} // namespace qorm::test
