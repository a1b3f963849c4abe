#include "core/JsonValues.h"
#include "core/ProductVersion.h"
#include "editor/MiddleGroup.h"
#include "tests/editor/CloneFixture.h"
#include "tests/processor/TakeRig.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInCatalogService.h"
#include "tests/support/StandInJobService.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
using test::json;
// The job service, the catalog and the sign-in share this one value. It is distinctive enough that
// the tests can search saved text for it and know a match is the token.
constexpr const char* panelToken = "panel-token-4f1c";
constexpr const char* referenceId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// Two entries made here share id, name and duration and differ only in expiry, so a test can age
// the uploaded copy while the clip's own entry stays the same voice.
juce::var referenceEntry (const char* expiresAt)
{
    return json (juce::String (R"({"id": ")") + referenceId + R"(", "name": "My take", "duration": 6, "expires_at": ")"
                 + expiresAt + "\"}");
}

// Both channels get the same sine with a peak of 0.4. One second gives 44100 samples, and a step
// of 0.031 radians per sample makes roughly 218 Hz at that rate.
juce::AudioBuffer<float> toneTake (double seconds)
{
    // Rounded, not truncated, so a length such as 0.1 s cannot lose a sample to floating point
    // error.
    juce::AudioBuffer<float> take (2, (int) std::lround (seconds * 44100.0));
    for (int c = 0; c < take.getNumChannels(); ++c)
        for (int i = 0; i < take.getNumSamples(); ++i)
            take.setSample (c, i, 0.4f * std::sin ((float) i * 0.031f));
    return take;
}

// A program-made processor (it carries its own jobs) with a take and a voice, signed
// in against the stand-in service, with its editor open and settled.
struct PanelFixture
{
    // Or the given processor, which brings its own audio.
    explicit PanelFixture (std::unique_ptr<AudioPluginAudioProcessor> made = nullptr)
    {
        // Set before the sign-in below, so the service already knows the token when the first
        // request arrives.
        jobs.setAccessToken (panelToken);
        jobs.setJobPlan ({ {}, 0 });   // jobs stay queued until the test moves them
        // A cancel goes out once the long poll in flight returns: a short hold keeps
        // the cancelling tests' waits well inside their bounds on a loaded machine.
        jobs.setLongPollHoldMs (1000);
        // The root path is what the service check asks for; the voice library test counts these
        // requests to tell how many checks were made.
        jobs.http().on ("GET", "/", [] (const test::RecordedRequest&) { return test::Reply::json (200, "{}"); });
        if (made != nullptr)
        {
            // This processor already holds recorded audio, so preparing it and giving it a tone
            // are left to the other branch.
            host.processor = std::move (made);
        }
        else
        {
            processor().prepareToPlay (44100.0, 512);
            processor().setCapturedAudio (toneTake (1.0));
        }
        processor().setVoice ("Alto");
        host.signIn (panelToken);
        host.open();
        host.showTimelineStrip();
        // Both access loads finish in the background. A test that overwrote rates or entitlement
        // before then could have its values replaced by a late reply.
        test::pumpMessagesUntil ([this] { return ! processor().getCloneAccess().accessLoading && ! processor().getProcessingAccess().loading; },
                                 10000);
        test::pumpMessagesFor (100);
        // The account requests the stand-in does not serve leave the service marked unreachable.
        processor().setServiceReachable (true);
        // Comes last, so that a test's request counts start from zero and leave out the sign-in
        // traffic.
        jobs.http().clearRequests();
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    AudioPluginAudioProcessor& processor() { return *host.processor; }
    AudioPluginAudioProcessorEditor::MiddleGroup& panel() { return editor().getMiddleGroup(); }
    const CloudJobFlags& flags() { return processor().getCloudJobFlags(); }
    // Calls the handler directly, so it runs the action even while the button is disabled. The
    // double cancel test relies on that.
    void click() { panel().getProcessButton().onClick(); }

    // The clip uses a Clone reference whose uploaded copy expires at the given time.
    void useReference (const char* uploadExpiresAt)
    {
        // The clip's saved entry keeps an expiry well ahead; only the uploaded copy takes the
        // given time. An expired argument therefore means the upload has lapsed, not that the clip
        // lost its reference.
        processor().getClipState().setClone (referenceEntry ("2030-01-01T00:00:00Z"));
        // A local copy is changed and handed back whole, so the fields not named here keep their
        // values.
        auto upload = processor().getCloneReferenceUpload();
        upload.reference = referenceEntry (uploadExpiresAt);
        upload.uploaded = true;
        processor().setCloneReferenceUpload (upload);
    }

    // Needs both the local thread and exactly one job on the service, since the thread can exist
    // before its create request has arrived. Gives false after 15 seconds, so callers assert on
    // the result.
    bool waitForJobThread()
    {
        return test::pumpMessagesUntil ([this] { return processor().getJobThread() != nullptr && jobs.jobCount() == 1; }, 15000);
    }

    // Declaration order matters: the catalog and the addresses are built from the job service, and
    // the host comes last so that it is destroyed first, while the services its processor and
    // editor talk to still exist.
    test::StandInJobService jobs;
    test::StandInCatalogService catalog { jobs.http(), panelToken };
    test::ServiceAddressScope addresses { { jobs.baseUrl(), "https://qorm.test" } };
    test::EditorHost host { juce::AudioProcessor::wrapperType_Undefined };
};

// Answers the processor's service checks only when the test says so.
struct HeldProbe
{
    // One entry per check asked for, in order of asking. Its size tells a test how many checks
    // began, and calling an entry delivers that check's result.
    std::vector<std::function<void (bool)>> waiting;

    void install (AudioPluginAudioProcessor& p)
    {
        // The probe captures this object's address, so a HeldProbe must not be copied or moved
        // once installed.
        p.setReachabilityProbe ([this] (std::function<void (bool)> done) { waiting.push_back (std::move (done)); });
    }
};

// The source directory is joined on at compile time, so the path does not depend on the directory
// the tests are started from.
juce::String goldenPath() { return QORM_SOURCE_DIR "/tests/editor/golden/ProcessJobSettings.json"; }

//==============================================================================
// The service reads the settings text as it stands: member order, text and number
// types included. The token is blanked here; QORM_UPDATE_GOLDEN=1 rewrites the file.
TEST (ProcessPanelSettings, AFullSelectionIsWrittenInOrderAsTheGoldenText)
{
    PanelFixture f;
    auto& clip = f.processor().getClipState();
    // From here each optional part of the selection is filled in, so that its member shows up in
    // the expected order below.
    clip.setModelReference (json (R"({"id": 7, "revision": 2})"));
    clip.setChoir (json (R"({"ensemble": "mixed", "width": 0.5, "seed": 7, "voices": [
        {"voice": "Voice 1", "model_reference": {"id": 1, "revision": 1}, "transpose": 0},
        {"voice": "Voice 2", "model_reference": {"id": 2, "revision": 1}, "transpose": 0}]})"));
    clip.setHarmonyStack (json (R"({"scale": "Amin", "width": 0.5, "parts": [{"interval": 3, "takes": 1}]})"));
    clip.setSourceCleanup (json (R"({"denoise": true})"), false);
    clip.setProcessingMode ("enhance");
    clip.setQuality (json (R"({"quality": "hq"})"));
    clip.setCleanup (json (R"({"breath_reduction_db": 6})"));
    clip.setGroup (json (R"({"mode": "doubles", "count": 2, "takes_per_singer": 1, "seed": 0, "timing_ms": 0,
                             "pitch_cents": 0, "breath_reduction_db": 0, "deess_db": 0})"));
    f.useReference ("2030-01-01T00:00:00Z");
    // A value set by hand for the clone_rate_revision member, which goes out beside the clone
    // member.
    f.processor().getCloneAccess().rateRevision = 4;
    auto& parameters = f.processor().getParameterState();
    // Hosts set parameters on a 0 to 1 scale, so the real value is converted first. The -3 set
    // here must come back as the text "-3" under "key".
    parameters.getParameter ("transpose")->setValueNotifyingHost (parameters.getParameter ("transpose")->convertTo0to1 (-3.0f));
    parameters.getParameter ("timing")->setValueNotifyingHost (parameters.getParameter ("timing")->convertTo0to1 (12.5f));

    const auto settings = f.panel().buildJobSettings();
    // Names are compared before the full text, so a missing or misplaced member is reported by
    // name and not as a difference between two long strings.
    EXPECT_EQ (test::memberNames (settings).joinIntoString (","),
               "key,voice,modelReference,choir,harmonyStack,sourceCleanup,processingMode,quality,qualityQuote,cleanup,"
               "clone,clone_rate_revision,group,db,username,access_token,plugin_version,os,daw,timing");
    // The types are part of the contract: "key" and "db" hold numbers written as text, while
    // "timing" is a real floating point number.
    EXPECT_TRUE (settings["key"].isString());
    EXPECT_EQ (settings["key"].toString(), "-3");
    EXPECT_TRUE (settings["db"].isString());
    EXPECT_TRUE (settings["timing"].isDouble());
    EXPECT_EQ (settings["access_token"].toString(), panelToken);
    EXPECT_EQ (settings["os"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (settings["plugin_version"].toString(), productVersion);

    // Changes the settings object in place, so it has to follow the token check above. Setting an
    // existing property keeps its position, which leaves the member order intact.
    settings.getDynamicObject()->setProperty ("access_token", "");
    // Line endings are reduced to a bare newline here and in the file read below, so a checkout
    // that converts them still compares equal.
    const auto text = juce::JSON::toString (settings, false, 15).replace ("\r\n", "\n") + "\n";
    // Writing comes before the comparison, so an updating run then reads back the text it has just
    // written.
    if (juce::SystemStats::getEnvironmentVariable ("QORM_UPDATE_GOLDEN", {}) == "1")
        juce::File (goldenPath()).replaceWithText (text, false, false, "\n");
    EXPECT_EQ (text, juce::File (goldenPath()).loadFileAsString().replace ("\r\n", "\n"));
}

TEST (ProcessPanelSettings, APlainSelectionCarriesNoneOfTheOptionalMembers)
{
    PanelFixture f;
    auto& clip = f.processor().getClipState();
    // What does not normalise to an object is left out as well.
    clip.setChoir (json ("[]"));
    // An object, unlike the choir above, but with a mode that is not accepted, so it is dropped as
    // well.
    clip.setGroup (json (R"({"mode": "unknown"})"));

    const auto settings = f.panel().buildJobSettings();
    // The nine members present for any selection. The eleven others in the full list, from
    // modelReference to group, must be absent altogether, not written as empty values.
    EXPECT_EQ (test::memberNames (settings).joinIntoString (","),
               "key,voice,db,username,access_token,plugin_version,os,daw,timing");
    EXPECT_EQ (settings["key"].toString(), "0");
    EXPECT_EQ (settings["voice"].toString(), "Alto");
}

TEST (ProcessPanelSettings, TheTokenReachesTheJobRequestButNoStateOrSavedJob)
{
    PanelFixture f;
    f.click();
    ASSERT_TRUE (f.waitForJobThread());
    ASSERT_EQ (f.jobs.attempts (test::JobRequestKind::create), 1) << "the stand-in takes a create only with the token";

    // The job request is the one place the service reads it from.
    EXPECT_NE (f.jobs.jobs().front().metadata.find (panelToken), std::string::npos);

    const auto savedJob = f.processor().getSavedCloudJob();
    // Guards the search below: a saved job with no settings would also contain no token.
    ASSERT_TRUE (isJsonObject (savedJob.settings));
    EXPECT_EQ (savedJob.settings["voice"].toString(), "Alto");
    EXPECT_FALSE (juce::JSON::toString (savedJob.settings).contains (panelToken));

    // Looks through the state a host would store in its project, then the result settings and the
    // clip descriptor, as each is a separate way for the token to be kept.
    juce::MemoryBlock saved;
    f.processor().getStateInformation (saved);
    const auto savedBytes = saved.toString();
    EXPECT_FALSE (savedBytes.contains (panelToken));
    EXPECT_FALSE (juce::JSON::toString (f.processor().getClipState().currentResultSettings()).contains (panelToken));
    EXPECT_FALSE (juce::JSON::toString (f.processor().buildClipDescriptor()).contains (panelToken));
}

//==============================================================================
// Every way a Process click can end, from the processor's state.
TEST (ProcessPanelRequest, EachStateEndsTheClickItsOwnWay)
{
    // One row of the table: arrange puts a settled fixture into the state, the loop clicks, and
    // check looks at the outcome.
    struct Case
    {
        const char* what;
        std::function<void (PanelFixture&)> arrange;
        std::function<void (PanelFixture&)> check;
    };
    // Looks in three places, because a start could show up as the running flag, as a local thread
    // or as a job that reached the service.
    const auto nothingStarted = [] (PanelFixture& f)
    {
        EXPECT_FALSE (f.flags().running.load());
        EXPECT_EQ (f.processor().getJobThread(), nullptr);
        EXPECT_EQ (f.jobs.jobCount(), 0u);
    };
    const Case cases[] = {
        { "a record start is pending",
          [] (PanelFixture& f) { f.processor().beginTakeStartRequest(); },
          [nothingStarted] (PanelFixture& f)
          {
              nothingStarted (f);
              EXPECT_EQ (f.panel().getProcessButton().getText(), "Process");
              EXPECT_EQ (f.editor().getWorkspaceNotice(), "");
          } },
        { "the service is unreachable",
          [] (PanelFixture& f) { f.processor().setServiceReachable (false); },
          [nothingStarted] (PanelFixture& f)
          {
              // The click ends without a notice in the workspace, unlike the pricing cases further
              // down.
              nothingStarted (f);
              EXPECT_EQ (f.editor().getWorkspaceNotice(), "");
          } },
        { "the uploaded reference expired",
          [] (PanelFixture& f) { f.useReference ("2001-01-01T00:00:00Z"); },
          [nothingStarted] (PanelFixture& f)
          {
              nothingStarted (f);
              // With no saved recording to send again, the re-upload asks for it.
              EXPECT_EQ (f.processor().getCloneAccess().message, "Locate the saved reference or choose a new clip to continue.");
          } },
        { "the Clone rates are not in force",
          [] (PanelFixture& f)
          {
              // The upload is still valid, so the click gets past the expiry case above and is
              // stopped by the missing rates.
              f.useReference ("2030-01-01T00:00:00Z");
              f.processor().getCloneAccess().stacks = juce::var();
          },
          [nothingStarted] (PanelFixture& f)
          {
              nothingStarted (f);
              EXPECT_EQ (f.editor().getWorkspaceNotice(), AudioPluginAudioProcessorEditor::MiddleGroup::priceChangedNotice);
              // The signed-in editor's voice list refresh and the processor's preview policy
              // refresh run on timers of their own and may arrive at any time; nothing else may.
              for (const auto& request : f.jobs.http().requests())
                  EXPECT_TRUE (request.path == "/models/list" || (request.method == "GET" && request.path == "/v1/vocal-previews"))
                      << request.method << " " << request.path;
          } },
        { "the Clone selection cannot be priced",
          [] (PanelFixture& f)
          {
              f.useReference ("2030-01-01T00:00:00Z");
              f.processor().getCloneAccess().stacks = json ("{}");
              // The rates are an object here, as in the priced case below, but 20000 credits per
              // second is refused where 12 is accepted. The user sees the same notice as when the
              // rates are missing.
              f.processor().getCloneAccess().creditsPerSecond = 20000;
          },
          [nothingStarted] (PanelFixture& f)
          {
              nothingStarted (f);
              EXPECT_EQ (f.editor().getWorkspaceNotice(), AudioPluginAudioProcessorEditor::MiddleGroup::priceChangedNotice);
          } },
        { "a priced Clone selection",
          [] (PanelFixture& f)
          {
              f.useReference ("2030-01-01T00:00:00Z");
              f.processor().getCloneAccess().stacks = json ("{}");
              f.processor().getCloneAccess().creditsPerSecond = 12;
              f.processor().getCloneAccess().rateRevision = 3;
          },
          [] (PanelFixture& f)
          {
              EXPECT_TRUE (test::pumpMessagesUntil ([&f] { return f.processor().getJobThread() != nullptr; }, 15000));
              // The rate the click was priced at is handed from the access state to the processor,
              // so 12 must arrive there unchanged.
              EXPECT_EQ (f.processor().getCreditsPerSecond(), 12);
              EXPECT_EQ (f.editor().getWorkspaceNotice(), "");
          } },
        { "a plain selection",
          // The job's polls wait, so it is still running when the button is looked at.
          [] (PanelFixture& f) { f.jobs.holdReplies (test::JobRequestKind::job, true); },
          [] (PanelFixture& f)
          {
              // A failed assertion leaves only this check function, so the loop still goes on to
              // its next case.
              ASSERT_TRUE (f.waitForJobThread());
              EXPECT_TRUE (test::pumpMessagesUntil ([&f] { return f.panel().getProcessButton().getText() == "Cancel job"; }, 5000))
                  << "the queued job's stage reaches the button: " << f.panel().getProcessButton().getText() << ", stage " << f.processor().getCloudJobFlags().stage.load();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Built anew for each row, so flags, notices and jobs from one case cannot reach the next.
        PanelFixture f;
        c.arrange (f);
        f.click();
        // Gives a wrongly started job time to show itself before the cases that expect nothing are
        // checked.
        test::pumpMessagesFor (200);
        c.check (f);
    }
}

TEST (ProcessPanelRequest, APreparingStartIsAbandonedBeforeTheJobIsAskedToCancel)
{
    // The held probe keeps the start in its preparing stage, between the click and the creation of
    // a job, for as long as the test needs.
    PanelFixture f;
    HeldProbe probe;
    probe.install (f.processor());
    f.click();
    // The running flag is up before the service check has answered, which is how the next click
    // knows to abandon instead of starting again.
    ASSERT_TRUE (f.flags().running.load());
    ASSERT_EQ (probe.waiting.size(), 1u) << "the start waits for its service check";

    f.click();
    EXPECT_FALSE (f.flags().running.load());
    // No job exists yet, so there is nothing to ask the service to cancel and the button goes
    // straight back to "Process".
    EXPECT_FALSE (f.flags().cancelPending.load());
    EXPECT_EQ (f.panel().getProcessButton().getText(), "Process");

    // Reports success on purpose: a failed check would start nothing anyway and would not show
    // that the start was abandoned.
    probe.waiting.front() (true);
    test::pumpMessagesFor (200);
    EXPECT_EQ (f.processor().getJobThread(), nullptr) << "the late check starts nothing";
}

TEST (ProcessPanelRequest, ARunningJobIsCancelledOnceAndTheButtonSaysSo)
{
    PanelFixture f;
    f.click();
    ASSERT_TRUE (f.waitForJobThread());

    auto& button = f.panel().getProcessButton();
    // The job is still running when the user presses again: its polls wait.
    f.jobs.holdReplies (test::JobRequestKind::job, true);
    f.click();
    // The flag and the button change within the click itself, before the cancel request has gone
    // out.
    EXPECT_TRUE (f.flags().cancelPending.load());
    EXPECT_FALSE (button.isEnabled());
    EXPECT_EQ (button.getText(), "Cancelling...");
    // The request has to wait for the long poll in flight, so it is awaited and not expected at
    // once.
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.jobs.attempts (test::JobRequestKind::cancel) == 1; }, 15000));

    // The action itself, which the page also reaches while the button is disabled.
    f.click();
    // Time for a second cancel or a new create to arrive, had the extra click caused one.
    test::pumpMessagesFor (300);
    EXPECT_EQ (f.jobs.attempts (test::JobRequestKind::cancel), 1);
    EXPECT_EQ (f.jobs.attempts (test::JobRequestKind::create), 1);
    EXPECT_EQ (button.getText(), "Cancelling...");
    EXPECT_FALSE (button.isEnabled());

    // The service reports the job cancelled: the button is free again.
    f.jobs.holdReplies (test::JobRequestKind::job, false);
    // Waits for the stage to return to 0 as well as for the running flag to drop, since the
    // button's text follows the job's stage.
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return ! f.flags().running.load() && f.flags().stage.load() == 0; }, 15000));
    test::pumpMessagesFor (100);
    EXPECT_EQ (button.getText(), "Process");
    EXPECT_TRUE (button.isEnabled());
    EXPECT_EQ (f.jobs.attempts (test::JobRequestKind::create), 1);
}

// A plug-in instance's clip carries its job in a processor of its own: cancelling it
// there ends the click before the instance's own cancel path.
TEST (ProcessPanelRequest, AClipsOwnJobIsCancelledWhereItRuns)
{
    test::TakeRig rig (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    // Takes the rig's processor with its recording; the fixture then skips its own tone. The rig
    // is declared first and so outlives the fixture.
    PanelFixture f (std::move (rig.processor));
    f.click();
    auto* clip = f.processor().getCapturedClipTimeline()->getCurrentClip();
    ASSERT_NE (clip, nullptr);
    // Shows that the job has a processor of its own to run in; otherwise the test would exercise
    // the ordinary cancel path.
    ASSERT_NE (clip->ownProcessor, nullptr);
    // Counts jobs on the service, because waitForJobThread looks for a thread in the instance's
    // processor and this job belongs to the clip's.
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.jobs.jobCount() == 1; }, 30000));
    ASSERT_TRUE (f.flags().running.load());

    f.click();
    // Reads "Process" at once, where the ordinary cancel path would show "Cancelling..." until the
    // service reports back.
    EXPECT_EQ (f.panel().getProcessButton().getText(), "Process");
    EXPECT_TRUE (test::pumpMessagesUntil ([&f] { return f.jobs.attempts (test::JobRequestKind::cancel) == 1; }, 15000));
}

// A reference saved with the clip but no longer uploaded goes up again, and only then
// does processing carry on, through the page's own processing request.
TEST (ProcessPanelRequest, ALapsedReferenceIsSentAgainBeforeProcessingCarriesOn)
{
    cloneTest::CloneFixture f;
    const auto entry = f.lapsedReference();
    f.processor().prepareToPlay (44100.0, 512);
    f.processor().setCapturedAudio (toneTake (1.0));
    f.processor().setVoice ("Alto");
    auto& access = f.access();
    // The same rates as the priced case above. Without them the click could end with the price
    // notice before it got as far as creating a job.
    access.entitled = true;
    access.stacks = json ("{}");
    access.creditsPerSecond = 12;
    access.rateRevision = 3;
    // Holding the upload's reply opens a gap in which the test can see that no job has been
    // created yet.
    f.catalog.holdReferenceUploads (true);
    f.jobs.http().clearRequests();

    f.editor().getMiddleGroup().processClicked();
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.sentTo ("/v1/clone/reference").size() == 1; }, 10000));
    EXPECT_EQ (f.jobs.attempts (test::JobRequestKind::create), 0) << "not before the reference is in place";

    f.jobs.http().releaseStalls();
    ASSERT_TRUE (f.settleReference());
    // The reference now in place must be the same voice as the clip's saved entry, not merely some
    // successful upload.
    EXPECT_EQ (referenceVoiceKey (f.upload().reference), referenceVoiceKey (entry));
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.jobs.attempts (test::JobRequestKind::create) == 1; }, 15000))
        << f.editor().getWorkspaceNotice();
    EXPECT_EQ (f.editor().getWorkspaceNotice(), "");
    EXPECT_EQ (f.processor().getCreditsPerSecond(), 12);
}

//==============================================================================
TEST (ProcessPanelLayout, TheLabelAndButtonsKeepTheirRowsAtAnyWidth)
{
    test::EditorHost host;
    auto& editor = host.open();
    auto& panel = editor.getMiddleGroup();
    for (const int width : { 200, 360 })
    {
        SCOPED_TRACE (width);
        panel.setBounds (0, 0, width, 150);
        // The label is a child of the panel, as checked at the end, so its bounds are in the same
        // coordinates as the buttons'.
        const auto label = editor.getVoiceLabel().getBounds();
        EXPECT_EQ (label.getX(), 21);
        EXPECT_GT (label.getWidth(), 0);
        EXPECT_LE (label.getRight(), width);
        // Both buttons keep a 14 pixel margin on each side: a width of 200 gives 172, and 360
        // gives 332. The first ends at 35 + 56 = 91 and the second runs from 93 to 149, inside the
        // panel's height of 150.
        EXPECT_EQ (panel.getLibraryButton().getBounds(), juce::Rectangle<int> (14, 35, width - 28, 56));
        EXPECT_EQ (panel.getProcessButton().getBounds(), juce::Rectangle<int> (14, 93, width - 28, 56));
    }
    EXPECT_EQ (panel.getProcessButton().getText(), "Process");
    EXPECT_EQ (panel.getLibraryButton().getText(), "Show Voice Library");
    EXPECT_EQ (editor.getVoiceLabel().getParentComponent(), &panel);
}

//==============================================================================
TEST (ProcessPanelVoiceLibrary, AReachableServiceIsCheckedOnceThenThePageOpensAtOnce)
{
    PanelFixture f;
    auto& library = f.panel().getLibraryButton();
    // The library opens over the clip view, which it hides.
    const auto libraryShown = [&f] { return ! f.editor().getVisualizer().isVisible(); };
    library.onClick();
    // The first opening waits for the service's answer, hence the pumping. The later clicks are
    // checked straight away, because they must take effect within the handler.
    ASSERT_TRUE (test::pumpMessagesUntil (libraryShown));
    EXPECT_TRUE (f.editor().isServiceHealthChecked());
    EXPECT_EQ (f.jobs.http().countRequests ("GET", "/"), 1u);

    library.onClick();
    ASSERT_FALSE (libraryShown());
    library.onClick();
    EXPECT_TRUE (libraryShown()) << "no second check";
    test::pumpMessagesFor (200);
    EXPECT_EQ (f.jobs.http().countRequests ("GET", "/"), 1u);
}

// A listener that takes connections and never answers them.
struct SilentService
{
    // Port 0 lets the system choose a free one. Nothing calls accept, but the system still
    // completes the connection, so a client connects and then waits for a reply that never comes.
    SilentService() { EXPECT_TRUE (socket.createListener (0, "127.0.0.1")); }
    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (socket.getBoundPort()); }
    juce::StreamingSocket socket;
};

TEST (ProcessPanelVoiceLibrary, AFailedCheckOnlyRefreshesTheClipView)
{
    // Binds a free port just to learn its number. The socket closes on return, so a connection to
    // that address is refused.
    const auto refusedAddress = []
    {
        juce::StreamingSocket probe;
        probe.createListener (0, "127.0.0.1");
        return "http://127.0.0.1:" + juce::String (probe.getBoundPort());   // closed again on return
    };
    SilentService silent;
    const std::pair<const char*, juce::String> cases[] = { { "refused", refusedAddress() }, { "silent", silent.baseUrl() } };

    for (const auto& [what, address] : cases)
    {
        SCOPED_TRACE (what);
        PanelFixture f;
        // The count from before the click. The final expectations already hold at this point, so
        // only a higher count shows that the check has really ended.
        const auto before = f.processor().getServiceReachability().generation;
        // Declared after the fixture, so sign-in and start-up still reach the working service and
        // only the library's check meets the failing address.
        const test::ServiceAddressScope failing { { address.toStdString(), "https://qorm.test" } };
        f.panel().getLibraryButton().onClick();
        // The bound has to cover the silent case, which ends only when the request gives up
        // waiting, while a refused connection fails quickly.
        ASSERT_TRUE (test::pumpMessagesUntil ([&f, before] { return f.processor().getServiceReachability().generation > before; }, 12000));
        test::pumpMessagesFor (100);
        EXPECT_FALSE (f.editor().isServiceHealthChecked());
        EXPECT_TRUE (f.editor().getVisualizer().isVisible()) << "the library stays closed";
        EXPECT_FALSE (f.processor().isServiceReachable());
    }
}

TEST (ProcessPanelVoiceLibrary, AResultAfterTheEditorClosedDoesNothing)
{
    PanelFixture f;
    HeldProbe probe;
    probe.install (f.processor());
    f.panel().getLibraryButton().onClick();
    ASSERT_EQ (probe.waiting.size(), 1u);
    // The check is still waiting, so its callback now outlives the editor that asked for it.
    f.host.close();

    probe.waiting.front() (true);
    test::pumpMessagesFor (200);
    // A new editor starts unchecked, even though the late result was a success.
    EXPECT_FALSE (f.host.open().isServiceHealthChecked()) << "each editor checks for itself";
}
} // namespace
} // namespace qorm
