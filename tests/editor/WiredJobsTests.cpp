// The open editor as a cloud job drives it, and what an export of a result tells the
// service: through the real editor, processor and worker against the stand-ins.
#include "cloud/JobResultDownload.h"
#include "editor/ClassicPanels.h"
#include "editor/MiddleGroup.h"
#include "tests/editor/CloneFixture.h"
#include "tests/processor/CloudStartFixture.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using cloneTest::CloneFixture;
using cloneTest::signedInToken;

// A signed-in editor on a processor that carries its own jobs, with a take and a voice;
// jobs stay queued until the test moves them on.
struct JobViewFixture
{
    JobViewFixture()
    {
        jobs.setAccessToken (signedInToken);
        jobs.setJobPlan ({ test::JobPlan::succeeding().steps, 0 });
        jobs.setLongPollHoldMs (200);
        jobs.http().on ("GET", "/", [] (const test::RecordedRequest&) { return test::Reply::json (200, "{}"); });
        processor().prepareToPlay (44100.0, 512);
        processor().setCapturedAudio (test::toneTake (1.0));
        processor().setVoice ("Alto");
        host.signIn (signedInToken);
        host.open();
        // Both access loads have to settle before a test clicks Process. The result of this wait
        // is not checked: after ten seconds the constructor simply goes on, and a test would then
        // fail at its own first assertion.
        test::pumpMessagesUntil ([this] { return ! processor().getCloneAccess().accessLoading && ! processor().getProcessingAccess().loading; },
                                 10000);
        test::pumpMessagesFor (100);
        processor().setServiceReachable (true);
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    AudioPluginAudioProcessor& processor() { return *host.processor; }
    const CloudJobFlags& flags() { return processor().getCloudJobFlags(); }
    ModernButtonAnimated& processButton() { return editor().getProcessButton(); }

    // The controls a running job locks, by name.
    std::vector<std::pair<const char*, juce::Component*>> lockedControls()
    {
        auto& record = editor().getRecordControls();
        return { { "record", &record.getRecordButton() }, { "overdub", &record.getOverdubSwitch() },
                 { "transpose", &editor().getTransposeSlider() }, { "timing", &editor().getTimingSlider() },
                 { "show original", &editor().getTopPanel().getMuteToggle() } };
    }

    test::StandInJobService jobs;
    test::StandInCatalogService catalog { jobs.http(), signedInToken };
    test::ServiceAddressScope addresses { { jobs.baseUrl(), "https://qorm.test" } };
    test::EditorHost host { juce::AudioProcessor::wrapperType_Undefined };
};

TEST (WiredJobs, ARunningJobShowsOnTheEditorsButtonsLocksItsControlsAndReleasesThemAtTheEnd)
{
    JobViewFixture f;
    // Calling the handler directly runs it at once on this thread. triggerClick would only post a
    // message, to be handled at the next pump.
    f.processButton().onClick();
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.jobs.jobCount() == 1 && f.flags().stage.load() == 4; }, 30000))
        << "the job waits in the queue";
    // The wait above looks at the service and at the job's flags, not at the widgets, so the
    // message loop runs a little longer before the buttons are read.
    test::pumpMessagesFor (100);

    EXPECT_EQ (f.processButton().getText(), "Cancel job");
    EXPECT_TRUE (f.processButton().isEnabled()) << "a queued job can be cancelled";
    EXPECT_FALSE (f.editor().getLibraryButton().isEnabled());
    EXPECT_EQ (f.editor().getLibraryButton().getText(), "Show Voice Library");
    for (const auto& [name, control] : f.lockedControls())
        EXPECT_FALSE (control->isEnabled()) << name;
    auto state = f.editor().buildWorkspaceState();
    EXPECT_TRUE ((bool) state["processing"]);
    EXPECT_EQ ((int) state["stage"], 4);

    // The assertion above has established that there is exactly one job, so front() is valid and
    // is the job that the click started.
    const auto id = f.jobs.jobs().front().id;
    for (int step = 0; step < 3; ++step)
        f.jobs.advance (id);
    // The flags and the button are separate conditions, since the text changes on the message
    // thread and can lag behind the worker. Waiting for all three keeps the checks below from
    // reading a half-updated editor.
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return ! f.flags().running.load() && f.flags().stage.load() == 0
                                                        && f.processButton().getText() == "Process"; }, 30000));
    EXPECT_TRUE (f.processor().hasProcessedAudioLoaded());
    EXPECT_TRUE (f.processButton().isEnabled());
    EXPECT_TRUE (f.editor().getLibraryButton().isEnabled());
    EXPECT_TRUE (f.editor().getCreditsButton().isEnabled());
    for (const auto& [name, control] : f.lockedControls())
        EXPECT_TRUE (control->isEnabled()) << name;
    state = f.editor().buildWorkspaceState();
    EXPECT_FALSE ((bool) state["processing"]);
    EXPECT_EQ ((int) state["stage"], 0);
}

//==============================================================================
// A result saved through the export chooser is a hand-off the service hears of, under
// the token the editor holds even while a sign-in is half done.
TEST (WiredJobs, AJobResultSavedThroughTheChooserIsReportedAsASaveHandOff)
{
    // The flags read chosen, signInHalfDone, reported. The second row thus picks a file while the
    // newer token is set and expects one report; the last picks none and expects neither a file
    // nor a report.
    const struct { const char* name; bool chosen; bool signInHalfDone; bool reported; } cases[] = {
        { "saved", true, false, true },
        { "saved while a sign-in is half done", true, true, true },
        { "chooser cancelled", false, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CloneFixture f;
        f.editor().enterSignedInState ("singer", signedInToken, "account-7");
        test::pumpMessagesFor (200);
        f.processor().setServiceReachable (true);
        f.jobs.http().clearRequests();

        const auto jobId = juce::Uuid().toDashedString().toLowerCase();
        // The export below is given only the job id, so the result has to lie where this account's
        // results are kept. The account id here must match the one passed to enterSignedInState.
        const auto stored = workspaceJobResultFile (cloudClipsFolder(), "account-7", jobId);
        ASSERT_TRUE (stored.getParentDirectory().createDirectory());
        const auto wav = cloneTest::toneWav (0.5, 0.4f);
        ASSERT_TRUE (stored.replaceWithData (wav.getData(), wav.getSize()));
        // The cancelled case expects no file here although the cases before it saved one, so the
        // test depends on the home folder being free of their files.
        const auto target = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Exported.wav");
        // Stands in for the system's file dialog and answers within the call. An empty File is how
        // a cancelled chooser reports itself.
        f.editor().setExportChooserOpener ([&] (juce::FileChooser&, const AudioPluginAudioProcessorEditor::SaveChoice&,
                                                std::function<void (const juce::File&)> done)
        {
            done (c.chosen ? target : juce::File());
        });
        // Only the processor receives the new token; enterSignedInState is not called again. The
        // report is then expected to carry this token, not the one the editor signed in with.
        if (c.signInHalfDone)
            f.processor().setAccessToken ("newer-token");

        f.editor().exportWorkspaceJobResult (jobId);
        // The copy is written on a background thread.
        test::pumpMessagesUntil ([&] { return target.existsAsFile(); }, c.chosen ? 5000 : 200);
        EXPECT_EQ (target.existsAsFile(), c.chosen);
        const auto path = ("/v1/jobs/" + jobId + "/handoff").toStdString();
        // When nothing should be sent, the predicate stays false and the full 500 ms pass, which
        // gives an unwanted report time to arrive before the count is checked.
        test::pumpMessagesUntil ([&] { return ! f.sentTo (path).empty(); }, c.reported ? 5000 : 500);
        const auto sent = f.sentTo (path);
        ASSERT_EQ (sent.size(), c.reported ? 1u : 0u);
        if (! c.reported)
            continue;
        const auto body = juce::JSON::parse (juce::String (sent[0].body));
        EXPECT_EQ (body["method"].toString(), "save");
        EXPECT_EQ (body["platform"].toString(), "plugin");
        EXPECT_EQ (sent[0].header ("authorization"), c.signInHalfDone ? "Bearer newer-token" : std::string ("Bearer ") + signedInToken);
    }
}
} // namespace
} // namespace qorm
