// A host clip's job in its own clip processor, as a DAW runs it on the ARA test host:
// the service hears once that its result arrived, after the processor is released.
#include "tests/ara/ClipProcessorSong.h"

#include "tests/processor/ReopenedClip.h"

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
} // namespace
} // namespace qorm::test
