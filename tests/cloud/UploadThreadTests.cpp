#include "tests/cloud/JobWorkerFixture.h"
#include "tests/cloud/WavHeaderFixture.h"
#include "tests/support/HangGuard.h"

#include "core/JsonValues.h"
#include "platform/AppFolders.h"

using namespace qorm;
using namespace qorm::test;

namespace
{
// A TEST_F body gets a new service and host. Tests that loop over a table build a separate
// JobWorkerFixture per row, so that no saved job or notice carries over.
struct JobWorker : ::testing::Test, JobWorkerFixture
{
};

// The service records text as std::string while the JSON parser takes a juce::String.
juce::var parse (const std::string& text) { return juce::JSON::parse (juce::String (text)); }
} // namespace

TEST_F (JobWorker, NewJobHandsTheProcessedAudioOverOnce)
{
    // The source range is spliced in ahead of the token. Its start of 2.0 has to come back with
    // the result, so that the processed audio lands at the right place in the source.
    start (voiceSettings ("stand-in-token", ",\"sourceRange\":{\"start\":2.0,\"duration\":1.0}"));
    ASSERT_TRUE (waitForEnd());

    const auto jobs = service.jobs();
    ASSERT_EQ (jobs.size(), 1u);
    const auto& job = jobs[0];
    EXPECT_EQ (job.state, "succeeded");
    // FLAC is used without further scripting, and the file name the service sees changes its
    // extension to match.
    EXPECT_TRUE (job.uploadWasFlac);
    EXPECT_EQ (job.uploadFileName, "take.flac");
    EXPECT_EQ (parse (job.metadata)["access_token"].toString(), "stand-in-token") << "the token travels in the job request";
    // The key is repeated in the client context, where a later lookup through the job list can
    // match it.
    EXPECT_EQ (parse (job.clientContextJson)["request_id"].toString(), juce::String (job.requestKey));
    EXPECT_EQ (parse (job.clientContextJson)["product_activity"]["surface"].toString(), "standalone");

    EXPECT_EQ (host.processedStores, 1);
    EXPECT_LT (distanceFromInvertedClip(), 0.002f) << "the service's processing, fitted to the clip";
    EXPECT_EQ (host.flags.processedAudioVersion.load(), 1);
    EXPECT_TRUE (host.flags.processedResultPresent.load());
    EXPECT_TRUE (host.flags.clipStatusChanged.load());
    EXPECT_DOUBLE_EQ (host.resultSourceStart, 2.0);
    EXPECT_DOUBLE_EQ ((double) host.appliedSourceRange["start"], 2.0);
    // One entry proves that the job was attached once, and the two checks below hold the confirmed
    // and matched lists to the same single id.
    EXPECT_EQ (host.attachedJobs, (std::vector<juce::String> { juce::String (job.id) }));
    EXPECT_EQ (host.confirmedJobs, host.attachedJobs);
    EXPECT_EQ (host.matchedJobs, host.attachedJobs);
    // The host is handed a path as well as the samples, and the file must really be there.
    EXPECT_TRUE (juce::File (host.processedPath).existsAsFile());
    EXPECT_TRUE (host.saved.jobId.isEmpty() && host.saved.requestKey.isEmpty()) << "a delivered job is not resumed";
    EXPECT_TRUE (host.saved.transportFlac);

    // The editor went from locked to idle through the stage captions.
    EXPECT_TRUE (host.editor.saw ("library Show Voice Library"));
    EXPECT_TRUE (host.editor.saw ("caption Cancel job"));
    EXPECT_TRUE (host.editor.saw ("account info"));
    EXPECT_TRUE (host.editor.saw ("audio recovery"));
    // The controls must be usable again, or the user could not start another job.
    EXPECT_TRUE (host.editor.actionEnabled && host.editor.controlsEnabled && ! host.editor.processingFlag);
    EXPECT_TRUE (host.notice.isEmpty());
    EXPECT_EQ (host.reachability().back(), true);

    // The clip state knows the job, and nothing the worker stored carries the token.
    const auto stored = juce::JSON::toString (host.state.toJsonWithLocalHistory());
    EXPECT_TRUE (stored.contains (juce::String (job.id)));
    EXPECT_FALSE (stored.contains ("stand-in-token"));

    const auto requests = service.http().requests();
    // The result request is recognised by its path, because status polls for the same job are
    // recorded alongside it.
    const auto result = std::find_if (requests.begin(), requests.end(), [] (auto& r) { return r.path.find ("/result") != std::string::npos; });
    ASSERT_NE (result, requests.end());
    // The download also offers to take FLAC and carries the token as a bearer header, while the
    // create request had it in its metadata.
    EXPECT_NE (result->header ("accept").find ("audio/flac"), std::string::npos);
    EXPECT_EQ (result->header ("authorization"), "Bearer stand-in-token");
}

TEST_F (JobWorker, FailuresReachTheUserAsTheirSentence)
{
    // Each row pairs a service script and settings with the exact sentence for the user. In the
    // price row the quote says 10 credits at revision 1 while the service now says 12 at revision
    // 2, so the job must end with a request to look at the new price.
    const struct
    {
        const char* name;
        std::function<void (StandInJobService&)> script;
        juce::String settings;
        juce::String message;
    } cases[] = {
        { "failed job", [] (StandInJobService& s) { s.setJobPlan (JobPlan::failing ("voice_conversion_failed", 20)); },
          voiceSettings ("stand-in-token"), "Voice transformation failed. Please try again." },
        { "refused create", [] (StandInJobService& s)
          { s.failNext (JobRequestKind::create, JobFault::withStatus (401, R"({"code":"invalid_access_token"})")); },
          voiceSettings ("stand-in-token"), "Your session expired. Please sign in again." },
        { "queue limit", [] (StandInJobService& s) { s.failNext (JobRequestKind::create, JobFault::rateLimited (5, "too_many_jobs")); },
          voiceSettings ("stand-in-token"), "Wait for your current job to finish before trying again." },
        { "legacy upload lost", [] (StandInJobService& s)
          { s.setJobsApiAvailable (false); s.failNext (JobRequestKind::legacySubmit, JobFault::droppedBeforeReply()); },
          voiceSettings ("stand-in-token"), "Could not connect to QORM. Check your connection and try again." },
        { "price changed", [] (StandInJobService& s)
          { s.setProcessingAccessDocument (R"({"schema_version":1,"source_cleanup":{"schema_version":1,"enhance":{"enabled":true,"rate":{"credits_per_second":12,"revision":2}}}})"); },
          R"({"processingMode":"enhance","recordedVocalQuote":{"credits_per_second":10,"revision":1},"access_token":"stand-in-token"})",
          "The processing price changed. Review the new price." },
        { "unreadable selection", [] (StandInJobService&) {}, R"({"voice":"","access_token":"stand-in-token"})",
          "Unable to read the saved voice/harmony selection. Please select the voice again." },
    };

    for (auto& c : cases)
    {
        JobWorkerFixture run;
        // The script has to be in place before the worker starts, since its first request may go
        // out at once.
        c.script (run.service);
        run.start (c.settings);
        ASSERT_TRUE (run.waitForEnd()) << c.name;
        EXPECT_EQ (run.host.notice, c.message) << c.name;
        // A failure must leave the host without new audio and without an attached job, even where
        // the service did make one, as in the first row.
        EXPECT_EQ (run.host.processedStores, 0) << c.name;
        EXPECT_TRUE (run.host.attachedJobs.empty()) << c.name;
        // The editor is unlocked after a failure as it is after a success, so the user can try
        // again.
        EXPECT_TRUE (run.host.editor.actionEnabled && run.host.editor.controlsEnabled) << c.name;
    }
}

TEST_F (JobWorker, UploadPartsNameTheClipButNoFolderOfTheUsersDisk)
{
    // The folder name "someone" occurs in both Unix and Windows paths, so both separators must be
    // cut off. In the legacy row FLAC is on offer but the upload still goes out as WAV.
    const struct { const char* name; juce::String clipFileName; bool flac, jobsApi; const char* path; const char* audioName; } cases[] = {
        { "FLAC create", "/home/someone/Music/Take 1.wav", true, true, "/v1/jobs", "Take 1.flac" },
        { "raw create", "C:\\Users\\someone\\Music\\Take 1.wav", false, true, "/v1/jobs", "Take 1.wav" },
        { "legacy upload", "/home/someone/Music/Take 1.wav", true, false, "/submit", "Take 1.wav" },
    };
    for (auto& c : cases)
    {
        JobWorkerFixture run;
        // An empty transport document offers no FLAC, so the worker sends the clip as it is.
        if (! c.flac)
            run.service.setAudioTransportDocument ("{}");
        run.service.setJobsApiAvailable (c.jobsApi);
        run.start (voiceSettings ("stand-in-token"), c.clipFileName);
        ASSERT_TRUE (run.waitForEnd()) << c.name;
        EXPECT_EQ (run.host.processedStores, 1) << c.name;

        const auto requests = run.service.http().requests();
        // Compared with the whole path, so requests below /v1/jobs/ are not mistaken for the
        // create.
        const auto upload = std::find_if (requests.begin(), requests.end(), [&] (auto& r) { return r.path == c.path; });
        ASSERT_NE (upload, requests.end()) << c.name;
        ASSERT_EQ (upload->parts.size(), 2u) << c.name;
        auto part = [&] (const std::string& name)
        {
            const auto p = std::find_if (upload->parts.begin(), upload->parts.end(), [&] (auto& x) { return x.name == name; });
            // A missing part yields an empty one, so the checks below fail with the row's name
            // instead of reading past the end.
            return p == upload->parts.end() ? RecordedRequest::Part {} : *p;
        };
        EXPECT_EQ (part ("toprocess").fileName, c.audioName) << c.name;
        // The audio type follows the format sent: FLAC needs both the service's offer and the jobs
        // route.
        EXPECT_EQ (part ("toprocess").contentType, c.flac && c.jobsApi ? "audio/flac" : "application/x-octet-stream") << c.name;
        // The metadata part keeps the clip's own .wav name even when the audio beside it is
        // renamed to .flac.
        EXPECT_EQ (part ("metadata").fileName, "Take 1.wav") << c.name;
        EXPECT_EQ (part ("metadata").contentType, "text/plain") << c.name;
        // Looks through the recorded requests, not just the upload, and joins body, query, headers
        // and parts, so a folder name shows wherever it was put.
        for (auto& r : requests)
        {
            auto sent = r.body + r.query;
            for (auto& [name, value] : r.headers)
                sent += name + ": " + value + "\n";
            for (auto& part : r.parts)
                sent += part.fileName + part.content;
            EXPECT_EQ (sent.find ("someone"), std::string::npos) << c.name << ": " << r.path;
        }
    }
}

TEST_F (JobWorker, OnlyAReadableAudioReplyIsHandedOver)
{
    // The explicit size keeps the zero bytes of the audio, at which a plain C string would end.
    const auto wav = [] (const juce::MemoryBlock& b) { return std::string (static_cast<const char*> (b.getData()), b.getSize()); };
    // The clip itself serves as the reply, not inverted, so this test checks whether audio is
    // accepted and not how it sounds.
    const auto processed = wav (clipWav());
    // Parameters after the content type must not matter, but another type is refused even with
    // good audio. The claimed size 0xfffffff0 is 4294967280 bytes, close to 4 GiB, and must end in
    // a notice rather than a delivery.
    const struct { const char* name; std::string body; const char* contentType; bool delivered; } cases[] = {
        { "audio with parameters", processed, "application/octet-stream; charset=binary", true },
        { "audio of another type", processed, "audio/wav", false },
        { "no samples", wav (wavHeader (2, 44100, 0, 36, 0)), "application/octet-stream", false },
        { "a header claiming gigabytes", wav (wavHeader (2, 44100, 0xfffffff0u, 36, 64)), "application/octet-stream", false },
    };
    for (auto& c : cases)
    {
        JobWorkerFixture run;
        // Without the jobs route the answer to POST /submit is the audio itself, so one queued
        // reply covers the whole exchange.
        run.service.setJobsApiAvailable (false);
        run.service.http().enqueue ("POST", "/submit", Reply::bytes (200, c.body, c.contentType));
        run.start (voiceSettings ("stand-in-token"));
        ASSERT_TRUE (run.waitForEnd()) << c.name;
        EXPECT_EQ (run.host.processedStores, c.delivered ? 1 : 0) << c.name;
        // Attaching a job goes with storing its audio: a refused reply must leave neither.
        EXPECT_EQ (run.host.attachedJobs.size(), c.delivered ? 1u : 0u) << c.name;
        EXPECT_EQ (run.host.notice, c.delivered ? "" : "Unable to process this audio. Please try again.") << c.name;
    }
}

TEST_F (JobWorker, DestroyingTheWorkerEndsABlockedRequestPromptlyAndPostsNothing)
{
    // Three places where a worker can sit in a blocked request. The kind tells the test which
    // request to wait for before it destroys the worker.
    const struct { const char* name; JobRequestKind kind; std::function<void (StandInJobService&)> script; } cases[] = {
        { "stalled create", JobRequestKind::create, [] (StandInJobService& s) { s.failNext (JobRequestKind::create, JobFault::stalled()); } },
        { "held long poll", JobRequestKind::wait, [] (StandInJobService& s)
          { s.setJobPlan ({ JobPlan::succeeding().steps, 0 }); s.setLongPollHoldMs (60000); } },
        { "result stalled mid-body", JobRequestKind::result, [] (StandInJobService& s)
          { s.setJobPlan ({ { { "succeeded", "", "" } }, 0 }); s.failNext (JobRequestKind::result, JobFault::stalledMidBody (20000)); } },
    };

    for (auto& c : cases)
    {
        JobWorkerFixture run;
        c.script (run.service);
        run.start (voiceSettings ("stand-in-token"));
        ASSERT_TRUE (run.waitForRequest (c.kind)) << c.name;
        // The request has been counted by now; the pause lets the worker settle into waiting for
        // the reply.
        juce::Thread::sleep (200);

        const auto started = juce::Time::getMillisecondCounter();
        // The destructor has to break off the request. The bound of 2500 ms is far below the 60000
        // ms hold and the 20000 ms stall, so waiting for the service to finish would fail.
        run.worker.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2500u) << c.name;

        // Gives messages that the worker may have posted time to arrive; without it the checks
        // below could pass too early.
        pumpMessagesFor (100);
        EXPECT_TRUE (run.host.notice.isEmpty()) << c.name;
        EXPECT_EQ (run.host.processedStores, 0) << c.name;
        // The job may be running at the service, so its key has to survive for a later resume.
        EXPECT_FALSE (run.host.saved.requestKey.isEmpty()) << c.name << ": the job stays saved for a later run";
        // Lets the stalled replies go before the service is destroyed at the end of the row.
        run.service.releaseStalls();
    }
}

TEST_F (JobWorker, DeletedWhileItsProcessorHoldsTheAudioLockItEndsWithoutHandingOver)
{
    // A deadlock is the failure this test looks for, and it would otherwise block the whole test
    // run.
    const HangGuard guard ("Deleting a job worker under its processor's audio lock");
    service.setJobPlan ({ { { "succeeded", "", "" } }, 0 });
    {
        // As a clip switch holds the processor's lock while it deletes the job thread.
        const juce::ScopedLock held (host.audioCs);
        start (voiceSettings ("stand-in-token"));
        // Stage 3 is the decoding of the result, the last stage before the handover that needs the
        // lock.
        ASSERT_TRUE (pumpMessagesUntil ([this] { return host.flags.stage.load() == 3; }, 20000)) << "the result arrived";
        // Deletion waits for the thread while this thread holds the lock the worker wants. The
        // worker must give up on the lock, or both would wait for each other.
        worker.reset();
    }
    pumpMessagesFor (100);
    // The result had arrived, but nothing of it may reach the host: no samples, no path and no
    // attached job.
    EXPECT_EQ (host.processedStores, 0);
    EXPECT_TRUE (host.processedPath.isEmpty());
    EXPECT_TRUE (host.attachedJobs.empty());
}

TEST_F (JobWorker, AResultWhoseProcessorIsGoneIsWrittenToTheDocumentsFolder)
{
    service.setJobPlan ({ { { "succeeded", "", "" } }, 0 });
    // The delay leaves 600 ms after the request is seen, enough for the processor to vanish before
    // the audio arrives.
    service.failNext (JobRequestKind::result, JobFault::delayed (600));
    const auto folder = platform::qormDocumentsFolder().getChildFile ("Processed");
    // Removes files left by earlier runs, so the single file expected below must come from this
    // one.
    folder.deleteRecursively();

    start (voiceSettings ("stand-in-token"));
    ASSERT_TRUE (waitForRequest (JobRequestKind::result));
    host.vanish();
    // Watches the thread alone, because the processor whose flags and caption would show the end
    // is gone.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! worker->isThreadRunning(); }, 10000));

    const auto files = folder.findChildFiles (juce::File::findFiles, false, "Qorm_Processed_Recovered_*.wav");
    ASSERT_EQ (files.size(), 1);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (files[0].createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    // The full length shows that a complete file was written and not just a header.
    EXPECT_EQ (reader->lengthInSamples, clip.getNumSamples());
    EXPECT_EQ (host.processedStores, 0);
}

TEST_F (JobWorker, SavedJobsAreFollowedWithoutANewCreate)
{
    // A first run is stopped while its job runs: the processor keeps its identity.
    service.setJobPlan ({ JobPlan::succeeding().steps, 0 });
    service.setLongPollHoldMs (60000);
    start (voiceSettings ("stand-in-token"));
    ASSERT_TRUE (waitForRequest (JobRequestKind::wait));
    // The worker is destroyed during a held poll, so the job goes on at the service while the host
    // keeps its identity.
    worker.reset();
    // Copied now, because a delivery clears the saved identity in the host and the second pass
    // still needs it.
    const auto saved = JobHandle { host.saved.jobId, host.saved.requestKey, host.saved.fingerprint };
    ASSERT_FALSE (saved.jobId.isEmpty());
    // Shortened from a minute, so that the polls of the resumed runs come back quickly.
    service.setLongPollHoldMs (500);

    // The first pass resumes with the job id, the second with the key alone, and both must lead to
    // the same job.
    for (const bool keyOnly : { false, true })
    {
        // The plan does not move by itself, so the job is stepped on by hand to its end. On the
        // second pass it is there already.
        service.advance (saved.jobId.toStdString());
        service.advance (saved.jobId.toStdString());
        service.advance (saved.jobId.toStdString());
        // The host is shared by both passes, so its counters are reset to count one delivery per
        // pass.
        host.processedStores = 0;
        host.attachedJobs.clear();
        resume (keyOnly ? JobHandle { {}, saved.requestKey, saved.fingerprint } : saved);
        ASSERT_TRUE (waitForEnd()) << keyOnly;
        EXPECT_EQ (host.processedStores, 1) << keyOnly;
        EXPECT_EQ (host.attachedJobs, (std::vector<juce::String> { saved.jobId })) << keyOnly;
    }
    // The one create belongs to the first run; a resume must not make the user pay for a second
    // job.
    EXPECT_EQ (service.attempts (JobRequestKind::create), 1);
    EXPECT_EQ (service.attempts (JobRequestKind::jobList), 1) << "only the key-only run looks the job up";
    EXPECT_EQ (service.jobCount(), 1u);
}

TEST_F (JobWorker, AnUnchangedClipSendsItsSavedKeyAgainAndAChangedOneANewKey)
{
    // The service takes the create and makes the job, but its reply does not come, so the worker
    // cannot learn the job's id.
    service.failNext (JobRequestKind::create, JobFault::stalled());
    start (voiceSettings ("stand-in-token"));
    ASSERT_TRUE (waitForRequest (JobRequestKind::create));
    worker.reset();
    service.releaseStalls();
    // Kept here because the next run, once delivered, clears the saved key.
    const auto firstKey = host.saved.requestKey;
    ASSERT_EQ (firstKey.length(), 32);
    ASSERT_EQ (service.jobCountForKey (firstKey.toStdString()), 1u) << "the stalled create did reach the service";

    // Same clip and settings as before, so the saved key is sent again and the service answers
    // with the existing job.
    start (voiceSettings ("stand-in-token"));
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (service.jobCount(), 1u) << "the same key finds the job already made";
    EXPECT_EQ (service.attempts (JobRequestKind::audioTransport), 1) << "a reused job skips the pre-checks";
    EXPECT_EQ (host.attachedJobs.size(), 1u);

    // The added setting makes this a different piece of work, so it must not be answered with the
    // job made for the first key.
    start (voiceSettings ("stand-in-token", ",\"key\":2"));
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (service.jobCount(), 2u);
    EXPECT_NE (service.jobs()[1].requestKey, firstKey.toStdString());
}

TEST_F (JobWorker, ANewerJobSilencesTheOlderWorkersUpdates)
{
    service.setJobPlan ({ { { "succeeded", "", "" } }, 0 });
    start (voiceSettings ("stand-in-token"));
    // Constructing this worker already raises the host's generation by one. It is not started, so
    // whatever is stored below comes from the older worker.
    UploadThread newer (host, "take.wav", clipWav(), voiceSettings ("stand-in-token"));
    EXPECT_EQ (newer.generation(), worker->generation() + 1);

    // Waits for the thread alone, since the older worker's updates are now ignored and the host
    // need not return to idle.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! worker->isThreadRunning(); }, 20000));
    pumpMessagesFor (200);
    EXPECT_EQ (host.processedStores, 1) << "the worker still stored what it received";
    EXPECT_TRUE (host.attachedJobs.empty()) << "but its delivery no longer belongs to the current job";
}

TEST_F (JobWorker, RecoveryNoticeFollowsTheFirstStatusDocument)
{
    // A full quota puts up its own notice, and enabled recovery takes down the low-storage one. An
    // unrelated notice stays, and "yes" is text rather than a boolean, so that document changes
    // nothing.
    const struct { const char* recovery; juce::String before, after; } cases[] = {
        { R"({"enabled":false,"reason":"quota_full"})", {}, "Recovery storage is full. This render won't have seven-day recovery." },
        { R"({"enabled":true,"reason":"ok"})", "Recovery storage is low. This render may not have seven-day recovery.", {} },
        { R"({"enabled":true,"reason":"ok"})", "Something else", "Something else" },
        { R"({"enabled":"yes","reason":"quota_full"})", {}, {} },
    };
    for (auto& c : cases)
    {
        JobWorkerFixture run;
        run.service.setRecoveryInfo (c.recovery);
        // Set before the start, so the worker meets the notice as one that was already showing.
        run.host.editor.notice = c.before;
        run.start (voiceSettings ("stand-in-token"));
        ASSERT_TRUE (run.waitForEnd()) << c.recovery;
        EXPECT_EQ (run.host.editor.notice, c.after) << c.recovery;
    }
}

TEST_F (JobWorker, RecoveryWorkerSharesTheGenerationAndAnswersOnce)
{
    // Set to a recognisable value first: an upload worker would raise it to 8, a recovery worker
    // must leave it at 7.
    host.flags.jobGeneration = 7;
    ProcessedResultRecoveryRequest request;
    request.savedResult = parse (R"({"jobId":"x"})");
    // This constructor takes a recovery request instead of a clip and settings, so no upload is
    // involved.
    UploadThread recovery (host, request);
    EXPECT_EQ (recovery.generation(), 7u);
    EXPECT_EQ (recovery.getThreadName(), "Recover processed file");
    recovery.startThread();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return host.recoveredOutcomes > 0; }));
    // Pumps a little longer after the first answer, so that a second one would still be counted.
    pumpMessagesFor (100);
    EXPECT_EQ (host.recoveredOutcomes, 1);
    EXPECT_EQ (host.flags.jobGeneration.load(), 7u);
}
