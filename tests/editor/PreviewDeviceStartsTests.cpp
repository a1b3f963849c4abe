#include "catalog/VocalPreviewRequest.h"
#include "editor/DeviceStartResults.h"
#include "editor/VocalPreviewResult.h"
#include "standalone/StandaloneInput.h"
#include "tests/editor/CloneFixture.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/StandInAccountService.h"
#include "tests/support/StandInVocalPreviews.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qorm;
using qorm::cloneTest::CloneFixture;
using test::Reply;

namespace
{
// A clock that moves only when waited on, by `scale` times the wait.
RequestClock steppedClock (int scale = 1)
{
    // Both functions of the clock share this one counter, which lives as long as either of them.
    // It is atomic so that a wait on one thread can be seen from another.
    auto now = std::make_shared<std::atomic<juce::int64>> (juce::Time::currentTimeMillis());
    // A wait returns at once. At scale 2000 a wait of 1000 ms moves the clock by 2,000,000 ms,
    // about 33 minutes, so a request that never finishes soon reaches its time limit.
    return { [now] { return now->load(); }, [now, scale] (int ms) { *now += (juce::int64) ms * scale; } };
}

// A sung phrase after a second of silence, so the excerpt starts late.
juce::AudioBuffer<float> phrase()
{
    // Four seconds at 44.1 kHz: samples 0 to 44099 stay silent and a 220 Hz tone fills the rest.
    // It begins after 220 whole cycles, so it starts from zero without a click.
    juce::AudioBuffer<float> audio (1, 44100 * 4);
    audio.clear();
    for (int i = 44100; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.4f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) i / 44100.0f));
    return audio;
}

// Parsed afresh on each call, so a test can replace the settings without changing another test's
// request.
juce::var plainRequest()
{
    return juce::JSON::parse (R"({"voice": "Alto", "transpose": 2, "microphone": "Studio", "modelReference": {"id": 5, "revision": 2},
                                  "settings": {}})");
}

struct PreviewFixture : CloneFixture
{
    PreviewFixture()
    {
        processor().prepareToPlay (44100.0, 512);
        EXPECT_TRUE (processor().setCapturedAudio (phrase()));
        // The default for these tests. One that needs other timing sets its own clock before it
        // starts a preview.
        editor().setRequestClock (steppedClock());
    }

    juce::var document() { return processor().getVocalPreviewDocument(); }

    // For requests that are accepted: the document has to be busy as soon as the start returns, or
    // the wait below would end before anything had happened. Requests refused on the spot are
    // started directly instead.
    juce::var run (const juce::var& request)
    {
        editor().generateVocalPreview (request);
        EXPECT_TRUE ((bool) document()["busy"]);
        EXPECT_TRUE (test::pumpMessagesUntil ([this] { return ! (bool) document()["busy"]; }, 20000));
        return document();
    }

    // Adds the preview routes to the HTTP server of the base fixture's job service, so one request
    // log covers both.
    test::StandInVocalPreviews previews { jobs.http(), cloneTest::signedInToken };
};
} // namespace

//==============================================================================
TEST (PreviewRequests, APreviewSendsItsExcerptAndMetadataThenHoldsTheAudio)
{
    PreviewFixture f;
    // One status for each poll, which is why three status requests are expected further down.
    f.previews.setStatuses ({ "queued", "running", "succeeded" });
    const auto done = f.run (plainRequest());

    EXPECT_EQ (done["message"].toString(), "");
    EXPECT_TRUE ((bool) done["ready"]);
    EXPECT_EQ (done["resourceWet"].toString(), VocalPreviewResult::resourceFor ("vp-1", true));
    EXPECT_EQ (done["resourceDry"].toString(), "audio/preview-vp-1-dry.wav");
    EXPECT_EQ ((int) done["allowance"]["remaining"], 4);
    // The tone starts at 1.0 s and the excerpt 0.08 s earlier, which gives 0.92.
    EXPECT_NEAR ((double) done["start"], 0.92, 0.001) << "80 ms before the singing";

    ASSERT_EQ (f.previews.acceptedMetadata().size(), 1u);
    const auto metadata = juce::JSON::parse (juce::String (f.previews.acceptedMetadata()[0]));
    EXPECT_EQ (metadata["voice"].toString(), "Alto");
    EXPECT_EQ ((int) metadata["transpose"], 2);
    // Empty settings make this a plain voice conversion; settings with a clone entry give "clone"
    // instead, as a later test checks.
    EXPECT_EQ (metadata["operations"][0]["type"].toString(), "voice_conversion");
    EXPECT_EQ (metadata["client_context"]["model_reference"]["id"].toString(), "5");
    EXPECT_EQ (f.sentTo ("/v1/vocal-previews/vp-1/status").size(), 3u);
    for (const auto& r : f.jobs.http().requests())
    {
        // The trailing slash picks the requests about one preview, such as its status and audio,
        // and leaves out the POST that starts it.
        if (r.path.rfind ("/v1/vocal-previews/", 0) == 0)
        {
            EXPECT_EQ (r.header ("authorization"), std::string ("Bearer ") + cloneTest::signedInToken) << r.path;
        }
    }
}

TEST (PreviewRequests, EachEndingGivesItsSentence)
{
    const auto fastClock = [] (PreviewFixture& f) { f.editor().setRequestClock (steppedClock (2000)); };
    // `statuses` scripts what the polls report, and `arrange`, which may be empty, runs after it
    // to replace one route or the clock. Each case thus fails at one stage: the start, a poll, the
    // audio, or the time limit.
    const struct { const char* name; std::vector<std::string> statuses; std::function<void (PreviewFixture&)> arrange; const char* message; } cases[] = {
        { "failed", { "running", "failed" }, {}, previewMessages::failed },
        { "cancelled by the service", { "cancelled" }, {}, previewMessages::cancelled },
        { "never finishing", { "running" }, fastClock, previewMessages::unfinished },
        { "status unreadable", {}, [] (PreviewFixture& f) { f.jobs.http().respond ("GET", "/v1/vocal-previews/vp-1/status", Reply::json (500, "{}")); },
          previewMessages::couldNotCheck },
        { "audio unreadable", {}, [] (PreviewFixture& f) { f.jobs.http().respond ("GET", "/v1/vocal-previews/vp-1/audio", Reply::bytes (200, "nope", "audio/wav")); },
          previewMessages::unreadable },
        { "refused start", {}, [] (PreviewFixture& f) { f.jobs.http().respond ("POST", "/v1/vocal-previews", Reply::json (403, "{}")); },
          previewMessages::couldNotStart },
    };
    for (const auto& c : cases)
    {
        PreviewFixture f;
        f.previews.setStatuses (c.statuses);
        if (c.arrange != nullptr)
            c.arrange (f);
        const auto done = f.run (plainRequest());
        EXPECT_EQ (done["message"].toString(), c.message) << c.name;
        EXPECT_FALSE ((bool) done["ready"]) << c.name;
        // The service is told to stop what it would go on making.
        EXPECT_EQ (f.previews.cancels(), c.message == previewMessages::unfinished ? 1 : 0) << c.name;
    }

    // Nothing is sent for a request that breaks its rules or for silence.
    PreviewFixture f;
    auto hq = plainRequest();
    hq.getDynamicObject()->setProperty ("settings", juce::JSON::parse (R"({"quality": "hq"})"));
    // Refused before anything is sent, so the message can be read straight away with no pumping.
    f.editor().generateVocalPreview (hq);
    EXPECT_EQ (f.document()["message"].toString(), previewMessages::couldNotStart);
    // Two seconds of zeros replace the sung phrase, so a valid request finds no singing to cut an
    // excerpt from.
    ASSERT_TRUE (f.processor().setCapturedAudio (test::constantBuffer (1, 44100 * 2, 0.0f)));
    f.editor().generateVocalPreview (plainRequest());
    EXPECT_EQ (f.document()["message"].toString(), previewMessages::noSinging);
    EXPECT_EQ (f.jobs.http().countRequests ("POST", "/v1/vocal-previews"), 0u);
}

TEST (PreviewRequests, AUserCancelIsPostedToTheService)
{
    PreviewFixture f;
    // With the stepped clock the polls would not really wait, and the preview could run into its
    // time limit before the cancel below.
    f.editor().setRequestClock (RequestClock::wallClock());
    f.previews.setStatuses ({ "running" });
    f.editor().generateVocalPreview (plainRequest());
    // A status request shows that the service has accepted the preview and that its id is known,
    // so there is something to cancel.
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return ! f.sentTo ("/v1/vocal-previews/vp-1/status").empty(); }, 10000));

    f.processor().cancelVocalPreview();
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.previews.cancels() == 1; }, 5000));
    // Leaves time for a late answer to arrive, which must not make the document ready.
    test::pumpMessagesFor (300);
    EXPECT_FALSE ((bool) f.document()["busy"]);
    EXPECT_FALSE ((bool) f.document()["ready"]) << "the cancelled request's answer is dropped";
}

TEST (PreviewRequests, ACloneVoiceWaitsForItsReuploadThenRunsTheSameRequest)
{
    PreviewFixture f;
    const auto entry = f.lapsedReference();
    // Clears what was sent while the entry was being prepared, so that only the upload made for
    // this preview can end the wait below.
    f.jobs.http().clearRequests();
    f.catalog.holdReferenceUploads (true);

    auto request = plainRequest();
    request.getDynamicObject()->setProperty ("settings", makeJsonObject ({ { "clone", entry }, { "rateRevision", 4 } }));
    f.editor().generateVocalPreview (request);
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return ! f.sentTo ("/v1/clone/reference").empty(); }, 10000));
    // Gives a preview sent too early the time to show up in the log before the count is checked.
    test::pumpMessagesFor (200);
    EXPECT_EQ (f.jobs.http().countRequests ("POST", "/v1/vocal-previews"), 0u) << "the preview waits for the reference";

    f.jobs.http().releaseStalls();
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.previews.acceptedMetadata().size() == 1; }, 15000));
    const auto metadata = juce::JSON::parse (juce::String (f.previews.acceptedMetadata()[0]));
    // The request carries on with its own voice after the upload, and the clone entry in its
    // settings turns the operation into "clone".
    EXPECT_EQ (metadata["voice"].toString(), "Alto");
    EXPECT_EQ (metadata["operations"][0]["type"].toString(), "clone");
}

//==============================================================================
namespace
{
// An editor running as the standalone application, with or without an account. Signing in comes
// before opening, so the editor starts out in the state the test asks for.
struct StandaloneFixture
{
    explicit StandaloneFixture (bool signedIn)
    {
        service.http().on ("GET", "/", [] (const test::RecordedRequest&) { return test::Reply::json (200, "{}"); });
        host.processor->prepareToPlay (44100.0, 512);
        if (signedIn)
            host.signIn (service.account().accessToken);
        host.open();
        // Lets the work that opening started settle before a test sets or reads notices.
        test::pumpMessagesFor (100);
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    AudioPluginAudioProcessor& processor() { return *host.processor; }

    test::StandInAccountService service;
    test::ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };
    test::EditorHost host { juce::AudioProcessor::wrapperType_Standalone };
};
} // namespace

TEST (DeviceStarts, MonitoringWithoutAMicrophoneOrSignedOutEndsOff)
{
    // No audio device is open here, so the microphone check fails.
    const struct { bool signedIn; const char* notice; int64_t generationSteps; } cases[] = {
        { true, monitoringMicrophoneNotice, 1 },
        { false, "", 2 },   // the answer switches monitoring off, which moves the generation again
    };
    for (const auto& c : cases)
    {
        StandaloneFixture f (c.signedIn);
        f.editor().setWorkspaceNotice ({});
        // Compared as a difference, because opening the editor may already have moved the
        // generation.
        const auto before = f.processor().getMonitoringGeneration();
        // The second argument skips the headphones prompt, so the request is pending at once; with
        // false the prompt comes first.
        f.editor().requestStandaloneMonitoring (true, true);
        EXPECT_TRUE (f.processor().isMonitoringRequestPending());
        ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return ! f.processor().isMonitoringRequestPending(); }, 20000));
        test::pumpMessagesFor (50);
        EXPECT_EQ (f.editor().getWorkspaceNotice(), c.notice) << c.signedIn;
        EXPECT_EQ (f.processor().getMonitoringGeneration() - before, c.generationSteps) << c.signedIn;
        EXPECT_FALSE (f.processor().isLiveTuningEnabled());
    }
}

TEST (DeviceStarts, TheHeadphonesPromptAsksBeforeMonitoringAndAStaleAnswerIsDropped)
{
    StandaloneFixture f (true);
    f.editor().requestStandaloneMonitoring (true, false);
    auto* prompt = f.editor().getMonitoringPrompt();
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getName(), "Use headphones for monitoring");
    // Nothing is pending until the prompt has been answered, so cancelling it leaves no request to
    // undo.
    EXPECT_FALSE (f.processor().isMonitoringRequestPending());

    prompt->exitModalState (0);   // Cancel
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.editor().getMonitoringPrompt() == nullptr; }, 2000));
    EXPECT_FALSE (f.processor().isMonitoringRequestPending());

    EXPECT_EQ (f.editor().getWorkspaceNotice(), "");

    f.editor().requestStandaloneMonitoring (true, false);
    f.editor().getMonitoringPrompt()->exitModalState (1);   // Enable: the device check runs and answers
    // The notice was empty until now, so any text in it is the answer of the device check.
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.editor().getWorkspaceNotice().isNotEmpty(); }, 20000));
    EXPECT_EQ (f.editor().getWorkspaceNotice(), monitoringMicrophoneNotice);
    EXPECT_EQ (f.editor().getMonitoringPrompt(), nullptr);

    // Switched off before the answer: the answer belongs to an older generation.
    f.editor().setWorkspaceNotice ({});
    f.editor().requestStandaloneMonitoring (true, true);
    // Switching off moves the generation on while the check is still running, so its answer no
    // longer matches and leaves no notice.
    f.editor().requestStandaloneMonitoring (false, false);
    // A dropped answer gives no sign of its own, so the loop runs for a fixed time in which the
    // notice could have appeared.
    test::pumpMessagesFor (300);
    EXPECT_EQ (f.editor().getWorkspaceNotice(), "");
    EXPECT_FALSE (f.processor().isMonitoringRequestPending());
}

TEST (DeviceStarts, ARecordingStartAnswersWithTheDevicesSentenceUnlessAStopCameFirst)
{
    const struct { bool stopFirst; const char* notice; } cases[] = {
        { false, noMicrophoneMessage },
        { true, "" },
    };
    for (const auto& c : cases)
    {
        StandaloneFixture f (true);
        f.editor().setWorkspaceNotice ({});
        f.editor().beginStandaloneRecording (false, false, std::nullopt);
        EXPECT_TRUE (f.processor().isTakeStartPending());
        // Dropping the request clears the pending start, so the device's answer finds nothing to
        // report to. The empty notice shows this, as the same answer leaves its sentence in the
        // other case.
        if (c.stopFirst)
            f.processor().dropTakeStartRequest();
        test::pumpMessagesFor (300);
        EXPECT_FALSE (f.processor().isTakeStartPending());
        EXPECT_EQ (f.editor().getWorkspaceNotice(), c.notice) << c.stopFirst;
        // Holds in both cases: without a microphone the start fails, and after a stop it no longer
        // counts.
        EXPECT_FALSE (f.processor().isRecording());
    }
}
