#include "cloud/CompletedFileRecovery.h"
#include "cloud/UploadThread.h"
#include "cloud/WavBody.h"
#include "core/DeviceIdentifiers.h"
#include "core/ServiceAddresses.h"
#include "core/Wav16.h"
#include "tests/cloud/FakeJobWorkerHost.h"
#include "tests/cloud/JobWorkerFixture.h"
#include "tests/cloud/WavHeaderFixture.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInJobService.h"

#include <juce_cryptography/juce_cryptography.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>

using namespace qorm;
using namespace qorm::test;

namespace
{
// The message is set before the outcome is known, so this text is expected on plain success as
// well as on a refused token, an undecodable body or a job that belongs to another clip.
constexpr const char* defaultMessage = "The processed file could not be recovered. Your clip and settings are unchanged.";
constexpr const char* limitedMessage = "Cloud recovery is temporarily limited. Your clip and settings are unchanged.";
constexpr const char* offlineMessage = "Connect to recover the processed file. Your clip and settings are saved locally.";
constexpr const char* goneMessage = "The processed file is no longer available for recovery. Your saved settings are unchanged.";
constexpr const char* notCoveredMessage = "The saved result does not cover this clip's audio range.";

// Goes into both the seeded job's context and the saved record. The two must agree or the result
// is not fetched.
const juce::String clipId ("5a1c2e3f-0000-4000-8000-00000000c11d");

// Moves on at once: every pause adds its length to the clock, and notes whether
// the recovery held a slot meanwhile.
struct InstantClock : RecoveryClock
{
    // The worker thread calls the clock while the test thread may read it, so the times are
    // touched under this lock.
    std::mutex mutex;
    double now = 1000.0;
    double waitedMs = 0.0;
    // Tests read this without the lock, which holds because recover() has seen the worker thread
    // stop by then.
    int mostSlotsWhileWaiting = 0;

    double nowMs() override
    {
        const std::lock_guard<std::mutex> l (mutex);
        return now;
    }

    // A 5 s pause adds 5000 to both counters and returns without sleeping, so an hour's wait costs
    // a test no real time.
    void pause (int ms, const std::function<void (int)>& waitOnThreadEvent) override
    {
        {
            const std::lock_guard<std::mutex> l (mutex);
            now += ms;
            waitedMs += ms;
            mostSlotsWhileWaiting = std::max (mostSlotsWhileWaiting, recoverySlotsInUse());
        }
        // Called after the lock is released, so the callback can't deadlock by asking this clock
        // for the time. The zero still lets the thread look at its event without sleeping.
        waitOnThreadEvent (0);
    }

    double waited()
    {
        const std::lock_guard<std::mutex> l (mutex);
        return waitedMs;
    }
};

juce::String sha256Of (const juce::File& file)
{
    // Hashes the file's bytes as they are on disk now, so a later edit gives a different string.
    juce::FileInputStream in (file);
    return juce::SHA256 (in).toHexString();
}

// One clip whose finished job waits on the stand-in service, and a processor's
// request to fetch its result again.
struct RecoveryFixture
{
    // Declared before the address scope, whose initialiser asks the service for its URL. Members
    // are destroyed in reverse, so the scope also ends while the service still exists.
    StandInJobService service;
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    FakeJobWorkerHost host;
    juce::AudioBuffer<float> clip = stereoTone (1.0);
    // createTempFile only picks an unused name. The folder does not exist until something creates
    // it, and counting the files of a missing folder gives 0.
    juce::File folder = juce::File::createTempFile ("recovered");
    juce::File source = juce::File::createTempFile ("take.wav");
    std::string jobId;
    ProcessedResultRecoveryRequest request;
    std::unique_ptr<UploadThread> worker;

    // A test passes its own context to seed a job that belongs to another clip or revision. The
    // default one agrees with the record built below.
    explicit RecoveryFixture (const std::string& context = R"({"clip_id":")" + clipId.toStdString()
                                                         + R"(","source_revision":"src-1","settings_revision":"set-1"})")
    {
        // The text need not be audio: the tests use this file for its hash. It must be written
        // before sourceHash is taken below.
        source.replaceWithText ("the unprocessed take");

        StandInJobSeed seed;
        seed.clientContextJson = context;
        seed.audio.makeCopyOf (clip);
        jobId = service.addJob (seed);

        auto* record = new juce::DynamicObject();
        // The var takes shared ownership of the object, so the raw pointer stays usable for the
        // properties set next.
        request.savedResult = juce::var (record);
        record->setProperty ("jobId", juce::String (jobId));
        record->setProperty ("clipId", clipId);
        record->setProperty ("account", "singer@example.com");
        record->setProperty ("sourcePath", source.getFullPathName());
        // Names a file the fixture never creates, as if the local copy of the result had been
        // lost.
        record->setProperty ("resultPath", folder.getChildFile ("gone.wav").getFullPathName());
        record->setProperty ("sourceHash", sha256Of (source));
        record->setProperty ("sourceRevision", "src-1");
        record->setProperty ("settingsRevision", "set-1");

        request.accessToken = "stand-in-token";
        request.clipAudio.makeCopyOf (clip);
        // The range fields stay at their defaults here. The test of the rendered range fills them
        // in itself.
        request.clipLength = clip.getNumSamples();
        request.outputChannels = 2;
        request.sampleRate = 44100.0;
        request.folder = folder.getFullPathName();
    }

    ~RecoveryFixture()
    {
        // The worker goes first, so that no thread can still write to the folder or post to the
        // host. Then the result is dropped, which deletes its file, and the folder goes last.
        worker.reset();
        host.recovered.reset();
        folder.deleteRecursively();
        source.deleteFile();
    }

    // Copies of a juce::var share one object, so call this before start(): a later change would
    // reach the record while the worker may be reading it.
    void setRecord (const char* key, const juce::var& value) { request.savedResult.getDynamicObject()->setProperty (key, value); }

    void start (std::shared_ptr<RecoveryClock> clock = {})
    {
        // Each call makes a fresh worker and destroys the one before it, if there was one.
        worker = std::make_unique<UploadThread> (host, request, std::move (clock));
        worker->startThread();
    }

    bool finished (int timeoutMs = 20000)
    {
        // Waits for both signs: the outcome is posted to the message loop, while the thread may
        // still be winding down. Once both hold, the host and the clock can be read without a
        // race.
        return pumpMessagesUntil ([this] { return host.recoveredOutcomes > 0 && ! worker->isThreadRunning(); }, timeoutMs);
    }

    // Runs one recovery to its posted outcome.
    void recover (std::shared_ptr<RecoveryClock> clock = {})
    {
        start (std::move (clock));
        // A failed ASSERT leaves this helper only, and the calling test carries on with its own
        // checks.
        ASSERT_TRUE (finished());
        // Pumps a little longer so that a second outcome, if one were posted, would be counted by
        // the next check.
        pumpMessagesFor (50);
        ASSERT_EQ (host.recoveredOutcomes, 1) << "exactly one outcome";
    }

    size_t requestsTo (const std::string& suffix)
    {
        // An empty suffix counts requests for the job itself and "/result" counts downloads. The
        // two are counted apart: a normal run gives one of each.
        return service.http().countRequests ("GET", "/v1/jobs/" + jobId + suffix);
    }

    // A failed recovery still hands over a result object, but with empty audio, so a null check
    // alone would take failure for success.
    bool recoveredAudio() const { return host.recovered != nullptr && host.recovered->audio.getNumSamples() > 0; }
};

juce::String soxInfo (const juce::File& file, const char* option)
{
    juce::ChildProcess sox;
    // If soxi cannot be started the result is an empty string, which fails the comparisons below
    // instead of passing unnoticed.
    if (! sox.start (juce::StringArray { "soxi", option, file.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return {};
    return sox.readAllProcessOutput().trim();
}
} // namespace

TEST (CompletedFileRecovery, FetchesTheResultAndWritesIt)
{
    // Stores a device token of 64 characters, "ab" 32 times, so the later check that no request
    // carries the device header is made with a token in place.
    ASSERT_TRUE (writeProcessingDeviceToken (juce::String::repeatedString ("ab", 32)));
    {
        // Its own scope ends this fixture, and with it its service addresses, before the next
        // fixture sets new ones.
        RecoveryFixture unsized;
        unsized.service.failNext (JobRequestKind::result, JobFault::sentWithoutLength());
        unsized.recover();
        EXPECT_TRUE (unsized.recoveredAudio()) << "a result sent without a length is taken whole";
    }

    RecoveryFixture run;
    run.recover();

    EXPECT_EQ (run.host.recoveryMessage, defaultMessage) << "success keeps the message set first";
    ASSERT_TRUE (run.recoveredAudio());
    const auto& audio = run.host.recovered->audio;
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), run.clip.getNumSamples());
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (audio.getSample (c, i) + run.clip.getSample (c, i)));
    EXPECT_LT (worst, 0.002f) << "the service's audio, fitted to the clip's level";
    EXPECT_FALSE (run.host.recovered->offline);

    // A juce::File is just a path, so this copy can still be asked about after the result that
    // owns the file is gone.
    const juce::File file (run.host.recovered->file);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), run.folder);
    EXPECT_TRUE (file.getFileName().startsWith ("Recovered-") && file.getFileName().endsWith (".wav"));
    const auto digits = file.getFileNameWithoutExtension().fromFirstOccurrenceOf ("Recovered-", false, false);
    EXPECT_EQ (digits.length(), 32);
    EXPECT_TRUE (digits.containsOnly ("0123456789abcdef"));
    // Reads the header with a separate program, so a mistake shared by our writer and reader would
    // still show: encoding, bits, rate, then samples per channel.
    EXPECT_EQ (soxInfo (file, "-e"), "Floating Point PCM");
    EXPECT_EQ (soxInfo (file, "-b"), "32");
    EXPECT_EQ (soxInfo (file, "-r"), "44100");
    EXPECT_EQ (soxInfo (file, "-s"), juce::String (run.clip.getNumSamples()));

    // Recovery goes straight to the network: the token, and nothing the job transport adds.
    EXPECT_EQ (run.requestsTo (""), 1u);
    EXPECT_EQ (run.requestsTo ("/result"), 1u);
    // Looks at both kinds of request, for the job and for its result, as the headers must be right
    // on each.
    for (const auto& r : run.service.http().requests())
    {
        EXPECT_EQ (r.header ("authorization"), "Bearer stand-in-token") << r.path;
        EXPECT_FALSE (r.hasHeader ("x-qorm-processing-device")) << r.path;
        EXPECT_TRUE (r.header ("accept").empty() || r.header ("accept") == "*/*") << r.path << ": no Accept of our own";
    }

    // Not taken by the processor: the file goes with the result.
    run.host.recovered.reset();
    EXPECT_FALSE (file.existsAsFile());
}

TEST (CompletedFileRecovery, TransientRepliesAreAskedAgainAtMostThrice)
{
    RecoveryFixture run;
    // Scripts exactly as many failures as there are attempts. A fourth request would get a good
    // reply and go on to the result, which the counts below would show.
    run.service.failNext (JobRequestKind::job, JobFault::withStatus (503), 3);
    auto clock = std::make_shared<InstantClock>();
    run.recover (clock);

    EXPECT_EQ (run.requestsTo (""), 3u);
    EXPECT_EQ (run.requestsTo ("/result"), 0u);
    // No Retry-After is sent, so the default applies: 5000 ms after the first reply and 5000 ms
    // after the second.
    EXPECT_DOUBLE_EQ (clock->waited(), 10000.0) << "two waits of 5 s; none after the third reply";
    EXPECT_EQ (run.host.recoveryMessage, limitedMessage);
    EXPECT_FALSE (run.recoveredAudio());
    EXPECT_EQ (clock->mostSlotsWhileWaiting, 0) << "no slot is held while waiting";
    EXPECT_EQ (recoverySlotsInUse(), 0);
}

TEST (CompletedFileRecovery, RetryAfterSetsTheWait)
{
    // A wait of 0 is raised to one second and 3600 is the longest that is waited out. With 3601
    // there is no pause and no second request, so the recovery ends after its first attempt.
    const struct
    {
        int retryAfter;
        double waitedMs;
        size_t jobRequests;
        bool recovered;
    } cases[] = {
        { 0, 1000.0, 2, true },
        { 120, 120000.0, 2, true },
        { 3600, 3600000.0, 2, true },
        { 3601, 0.0, 1, false },     // longer than an hour ends the attempts
        { 90000, 0.0, 1, false },    // a day at most, which is past an hour too
    };

    for (const auto& c : cases)
    {
        RecoveryFixture run;
        auto fault = JobFault::withStatus (503);
        fault.retryAfterSeconds = c.retryAfter;
        // The fault hits the result request, yet the job requests are counted too: a retry starts
        // over by asking for the job, which makes two of them.
        run.service.failNext (JobRequestKind::result, fault);
        auto clock = std::make_shared<InstantClock>();
        run.recover (clock);

        EXPECT_DOUBLE_EQ (clock->waited(), c.waitedMs) << c.retryAfter;
        EXPECT_EQ (run.requestsTo (""), c.jobRequests) << c.retryAfter;
        EXPECT_EQ (run.recoveredAudio(), c.recovered) << c.retryAfter;
        // Once a transient reply has set this message, a later success does not put the default
        // one back.
        EXPECT_EQ (run.host.recoveryMessage, limitedMessage) << c.retryAfter << ": the retry's message stays";
        EXPECT_EQ (clock->mostSlotsWhileWaiting, 0) << c.retryAfter;
    }
}

TEST (CompletedFileRecovery, RetryDelayReadsTheLastRetryAfter)
{
    // No header means 5 s. A value that is present is held between 1 and 86400, and text that is
    // not a whole number counts as 1. The date shows that the part after the last comma must be a
    // number throughout: " 21 Oct 2015 07:28:00 GMT" gives 1, not 21. The last row is too large
    // for 64 bits and must end at the upper limit, not wrap round.
    const struct { const char* name; const char* value; int seconds; } cases[] = {
        { "Retry-After", nullptr, 5 },
        { "Retry-After", "0", 1 },
        { "Retry-After", "-3", 1 },
        { "Retry-After", "soon", 1 },
        { "Retry-After", "", 1 },
        { "Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT", 1 },
        { "retry-after", "120", 120 },
        { "Retry-After", "5,120", 120 },      // two headers as the stream joins them
        { "Retry-After", "86401", 86400 },
        { "Retry-After", "99999999999999999999999", 86400 },
    };

    for (const auto& c : cases)
    {
        JobHttpReply reply;
        reply.status = 503;
        // A null value leaves the header out, which is a different case from a header that is
        // present but empty.
        if (c.value != nullptr)
            reply.setHeader (c.name, c.value);
        EXPECT_EQ (recoveryRetryDelaySeconds (reply), c.seconds) << (c.value == nullptr ? "none" : c.value);
    }
}

TEST (CompletedFileRecovery, FinalRepliesTellTheUserWhy)
{
    // Started only to get a real local address, then stopped, so that a connection to it is
    // refused. The address is copied before the stop.
    StandInService closed;
    const auto closedBase = juce::String (closed.baseUrl());
    closed.stop();

    const struct
    {
        const char* name;
        std::function<void (RecoveryFixture&)> script;
        juce::String message;
        // Set only where no connection could be made. A reply with an error status still means the
        // service was reached.
        bool offline;
    } cases[] = {
        { "unknown job (404)", [] (RecoveryFixture& r) { r.setRecord ("jobId", juce::Uuid().toDashedString()); }, goneMessage, false },
        { "result gone (410)", [] (RecoveryFixture& r) { r.service.failNext (JobRequestKind::result, JobFault::withStatus (410)); },
          goneMessage, false },
        { "nothing listening", [closedBase] (RecoveryFixture&) { setServiceAddresses ({ closedBase, closedBase }); },
          offlineMessage, true },
        { "token refused (401)", [] (RecoveryFixture& r) { r.request.accessToken = "another-token"; }, defaultMessage, false },
        { "undecodable result", [] (RecoveryFixture& r)
          { r.service.failNext (JobRequestKind::result, JobFault::withStatus (200, "RIFF....WAVEnot really audio at all, no")); },
          defaultMessage, false },
    };

    for (const auto& c : cases)
    {
        RecoveryFixture run;
        // Must come after the fixture is built, as its constructor sets the service addresses and
        // the record that the scripts replace.
        c.script (run);
        run.recover();
        EXPECT_EQ (run.host.recoveryMessage, c.message) << c.name;
        // Failure is also delivered as an object, with no channels and the offline flag filled in,
        // so the host can tell the cases apart.
        ASSERT_NE (run.host.recovered, nullptr) << c.name;
        EXPECT_EQ (run.host.recovered->offline, c.offline) << c.name;
        EXPECT_EQ (run.host.recovered->audio.getNumChannels(), 0) << c.name;
        EXPECT_EQ (run.folder.getNumberOfChildFiles (juce::File::findFiles), 0) << c.name << ": nothing written";
    }
}

TEST (CompletedFileRecovery, OnlyTheClipsOwnJobIsFetched)
{
    // Builds the JSON a job carries about the clip it was made for, in the same form as the
    // fixture's default context.
    const auto context = [] (const char* clip, const char* source, const char* settings, const char* extra = "")
    {
        return juce::String ("{\"clip_id\":\"") + clip + "\",\"source_revision\":\"" + source
               + "\",\"settings_revision\":\"" + settings + "\"" + extra + "}";
    };
    const auto other = "5a1c2e3f-0000-4000-8000-0000000a11ce";
    // Points into clipId's own storage, which lasts as long as the program, so the pointer stays
    // valid for the whole table.
    const auto own = clipId.toRawUTF8();

    // The clip id and both revisions must match the record. A revision that the record lacks or
    // holds as empty is not compared: with "sourceRevision" removed, a job for "src-2" is still
    // fetched. If the record has a jobClipId, that is compared in place of clipId, for better or
    // worse, as the last two rows show.
    const struct
    {
        const char* name;
        juce::String context;
        std::function<void (RecoveryFixture&)> adjust;
        bool fetched;
    } cases[] = {
        { "the clip's own job", context (own, "src-1", "set-1"), nullptr, true },
        { "another clip_id", context (other, "src-1", "set-1"), nullptr, false },
        { "another settings_revision", context (own, "src-1", "set-2"), nullptr, false },
        { "another source_revision", context (own, "src-2", "set-1"), nullptr, false },
        { "no sourceRevision in the record", context (own, "src-2", "set-1"),
          [] (RecoveryFixture& r) { r.request.savedResult.getDynamicObject()->removeProperty ("sourceRevision"); }, true },
        { "empty settingsRevision in the record", context (own, "src-1", "set-2"),
          [] (RecoveryFixture& r) { r.setRecord ("settingsRevision", ""); }, true },
        { "jobClipId wins over clipId", context (other, "src-1", "set-1"),
          [other] (RecoveryFixture& r) { r.setRecord ("jobClipId", other); }, true },
        { "jobClipId that is not the job's", context (own, "src-1", "set-1"),
          [other] (RecoveryFixture& r) { r.setRecord ("jobClipId", other); }, false },
    };

    for (const auto& c : cases)
    {
        RecoveryFixture run (c.context.toStdString());
        // Rows without an adjustment hold an empty function, and calling that would throw.
        if (c.adjust)
            c.adjust (run);
        run.recover();
        // One job request is made in each case, because the context to compare arrives with the
        // job. The match decides only whether the result is asked for.
        EXPECT_EQ (run.requestsTo (""), 1u) << c.name;
        EXPECT_EQ (run.requestsTo ("/result"), c.fetched ? 1u : 0u) << c.name;
        EXPECT_EQ (run.recoveredAudio(), c.fetched) << c.name;
        EXPECT_EQ (run.host.recoveryMessage, defaultMessage) << c.name;
    }

    RecoveryFixture running;
    StandInJobSeed seed;
    seed.state = "running";
    // The context matches the clip, so the job's state is the one thing left that can stop the
    // fetch.
    seed.clientContextJson = context (own, "src-1", "set-1").toStdString();
    // The fixture already seeded a finished job. This points the record at the running one
    // instead.
    running.setRecord ("jobId", juce::String (running.service.addJob (seed)));
    running.recover();
    EXPECT_FALSE (running.recoveredAudio()) << "a job that has not succeeded";
    EXPECT_EQ (running.service.attempts (JobRequestKind::result), 0);
}

TEST (CompletedFileRecovery, AChangedSourceFileStopsTheRecovery)
{
    {
        RecoveryFixture run;
        // The fixture hashed the file in its constructor, so new text makes the record's
        // sourceHash out of date.
        run.source.replaceWithText ("the take, edited since the job");
        run.recover();
        EXPECT_TRUE (run.service.http().requests().empty()) << "no request at all";
        EXPECT_EQ (run.host.recoveryMessage, defaultMessage);
        EXPECT_FALSE (run.recoveredAudio());
    }
    {
        // Changed while the result was on its way: checked again before writing.
        RecoveryFixture run;
        // Held before the worker starts, or the reply could go out before the file is changed.
        run.service.holdReplies (JobRequestKind::result, true);
        run.start();
        // By the time the result request is held, the first check of the source file has passed,
        // so the edit below can only be caught by a later one.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return run.service.heldReplies (JobRequestKind::result) == 1; }));
        run.source.replaceWithText ("the take, edited meanwhile");
        run.service.holdReplies (JobRequestKind::result, false);
        ASSERT_TRUE (run.finished());
        EXPECT_FALSE (run.recoveredAudio());
        EXPECT_EQ (run.folder.getNumberOfChildFiles (juce::File::findFiles), 0);
    }
    {
        // A missing source file, or a record without a hash, is not held against the job.
        RecoveryFixture missing;
        missing.source.deleteFile();
        missing.recover();
        EXPECT_TRUE (missing.recoveredAudio());

        RecoveryFixture noHash;
        noHash.source.replaceWithText ("changed");
        // The file is changed as well, so this passes only if an empty hash skips the comparison.
        noHash.setRecord ("sourceHash", "");
        noHash.recover();
        EXPECT_TRUE (noHash.recoveredAudio());
    }
}

TEST (CompletedFileRecovery, ResultMustCoverTheClipsRenderedRange)
{
    // The result is one second long, 44100 samples, and begins at renderStart. In the first row
    // the clip starts 0.5 s in, at sample 22050, and 22050 more end exactly at 44100, while 22051
    // would need sample 44101. In the third it starts at 0.25 s, sample 11025, and 11025 + 33075
    // is again 44100. The last starts 0.25 s before the result does.
    const struct { double clipOffset, renderStart; int clipLength; bool covered; } cases[] = {
        { 0.5, 0.0, 22050, true },     // the clip ends exactly at the result's end
        { 0.5, 0.0, 22051, false },    // one sample past it
        { 1.0, 0.75, 33075, true },
        { 0.25, 0.5, 100, false },     // the clip would start before the rendered range
    };

    for (const auto& c : cases)
    {
        RecoveryFixture run;
        run.request.rangeCaptured = true;
        // The captured range is the whole one-second clip, so its length and the result's agree.
        run.request.rangeAudio.makeCopyOf (run.clip);
        run.request.clipOffset = c.clipOffset;
        run.request.renderStart = c.renderStart;
        run.request.clipLength = c.clipLength;
        run.recover();
        EXPECT_EQ (run.recoveredAudio(), c.covered) << c.clipLength;
        EXPECT_EQ (run.host.recoveryMessage, c.covered ? defaultMessage : notCoveredMessage) << c.clipLength;
        if (c.covered)
        {
            // The audio keeps the length of the whole range. It is not cut down to clipLength,
            // 22050 in the first row.
            EXPECT_EQ (run.host.recovered->audio.getNumSamples(), run.clip.getNumSamples()) << "fitted to the range";
        }
    }
}

TEST (CompletedFileRecovery, AtMostTwoRecoveriesTalkAtOnce)
{
    RecoveryFixture first;
    first.service.holdReplies (JobRequestKind::job, true);
    // Each worker reports to its own host, so the three outcomes can be told apart. The hosts are
    // declared before the workers and so outlive them.
    FakeJobWorkerHost secondHost, thirdHost;
    std::vector<std::unique_ptr<UploadThread>> workers;
    for (auto* h : { &first.host, &secondHost, &thirdHost })
    {
        workers.push_back (std::make_unique<UploadThread> (*h, first.request));
        workers.back()->startThread();
    }

    ASSERT_TRUE (pumpMessagesUntil ([&] { return first.service.heldReplies (JobRequestKind::job) == 2; }));
    // Two held replies alone don't prove that the third worker waits: it might just be slow. This
    // gives it time to show up wrongly.
    pumpMessagesFor (700);
    EXPECT_EQ (first.service.heldReplies (JobRequestKind::job), 2) << "the third waits for a slot";
    // A held request is not yet counted as an attempt, so the count goes from 0 to 3 after the
    // release.
    EXPECT_EQ (first.service.attempts (JobRequestKind::job), 0) << "held before any work";
    EXPECT_EQ (recoverySlotsInUse(), 2);

    first.service.holdReplies (JobRequestKind::job, false);
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        return first.host.recoveredOutcomes == 1 && secondHost.recoveredOutcomes == 1 && thirdHost.recoveredOutcomes == 1;
    }, 20000));
    EXPECT_EQ (first.service.attempts (JobRequestKind::job), 3);
    for (auto* h : { &first.host, &secondHost, &thirdHost })
        EXPECT_TRUE (h->recovered != nullptr && h->recovered->audio.getNumSamples() > 0);
    // Destroys the threads before the slots are counted, so none of them can still be holding one.
    workers.clear();
    EXPECT_EQ (recoverySlotsInUse(), 0);
    secondHost.recovered.reset();
    thirdHost.recovered.reset();
}

TEST (CompletedFileRecovery, DestroyingTheWorkerEndsAnyWaitAtOnce)
{
    // The three places where a worker can be blocked when it is destroyed: before its first
    // request, between two attempts, and inside a request.
    enum class Wait { slot, retryAfter, heldReply };
    for (const auto wait : { Wait::slot, Wait::retryAfter, Wait::heldReply })
    {
        const auto name = wait == Wait::slot ? "a slot" : wait == Wait::retryAfter ? "a Retry-After" : "a held reply";
        RecoveryFixture run;
        FakeJobWorkerHost otherHosts[2];
        std::vector<std::unique_ptr<UploadThread>> others;

        if (wait == Wait::slot)
        {
            // Two others hold the slots, held up in their first request.
            run.service.holdReplies (JobRequestKind::job, true);
            for (auto& h : otherHosts)
            {
                others.push_back (std::make_unique<UploadThread> (h, run.request));
                others.back()->startThread();
            }
            ASSERT_TRUE (pumpMessagesUntil ([&] { return run.service.heldReplies (JobRequestKind::job) == 2; }));
        }
        else if (wait == Wait::retryAfter)
        {
            auto fault = JobFault::withStatus (429);
            // No InstantClock is passed to start() here, so this wait is not skipped. The worker
            // must be woken from it to meet the one-second limit below.
            fault.retryAfterSeconds = 120;
            run.service.failNext (JobRequestKind::job, fault);
        }
        else
        {
            run.service.holdReplies (JobRequestKind::result, true);
        }

        run.start();
        ASSERT_TRUE (pumpMessagesUntil ([&]
        {
            // Seeing one attempt and no slot in use means that the worker has let go of its slot
            // and gone into its wait.
            if (wait == Wait::retryAfter)
                return run.service.attempts (JobRequestKind::job) == 1 && recoverySlotsInUse() == 0;
            if (wait == Wait::heldReply)
                return run.service.heldReplies (JobRequestKind::result) == 1;
            // A worker waiting for a slot leaves no trace to look for, so the pump that follows
            // gives it 300 ms to get there.
            return true;
        })) << name;
        pumpMessagesFor (300);
        if (wait == Wait::slot)
        {
            EXPECT_EQ (run.service.heldReplies (JobRequestKind::job), 2) << "still waiting for its slot";
        }

        const auto started = juce::Time::getMillisecondCounterHiRes();
        run.worker.reset();
        // The waits end at once; a request in flight ends through the transport's
        // cancel, which takes up to about a second.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, wait == Wait::heldReply ? 2500.0 : 1000.0) << name;
        // An outcome posted just before the stop would be delivered during this pump and be
        // counted.
        pumpMessagesFor (100);
        EXPECT_EQ (run.host.recoveredOutcomes, 0) << name << ": nothing is posted after a stop";

        // The others finish on their own: this test stops only the one that waits.
        run.service.holdReplies (JobRequestKind::job, false);
        // The replies must be released before the wait below, or the two slot holders would stay
        // stuck in their requests.
        run.service.holdReplies (JobRequestKind::result, false);
        EXPECT_TRUE (pumpMessagesUntil ([&]
        {
            // In the two cases without other workers the list is empty, and none_of is then true
            // at once.
            return std::none_of (others.begin(), others.end(), [] (auto& t) { return t->isThreadRunning(); });
        }, 20000)) << name;
        others.clear();
        EXPECT_EQ (recoverySlotsInUse(), 0) << name;
    }
}

//==============================================================================
namespace
{
// Makes a 32-bit float WAV in memory with the same value in each sample.
juce::MemoryBlock floatWav (int channels, double rate, int samples, float value)
{
    juce::AudioBuffer<float> audio (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, value);

    juce::MemoryBlock block;
    {
        // The inner scope ends the writer and the stream before the block is returned: the final
        // sizes are put into the header and the block is trimmed to its content only then.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::MemoryOutputStream> (block, false);
        auto writer = makeAudioWriter (wav, out, rate, channels, 32);
        writer->writeFromAudioSampleBuffer (audio, 0, samples);
    }
    return block;
}

// Writes the lowest byte first, as RIFF does: 0x01020304 becomes 04 03 02 01. The caller must make
// sure that four bytes from the offset on lie inside the block.
void setLittleEndian32 (juce::MemoryBlock& block, size_t offset, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        block[offset + (size_t) i] = (char) (value >> (8 * i));
}
} // namespace

TEST (CompletedFileRecoveryWavBody, TakesOnlyWellFormedAudio)
{
    const auto tone = [] (int channels, double rate, int samples)
    {
        juce::AudioBuffer<float> b (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                b.setSample (c, i, 0.25f * std::sin ((float) i * 0.01f));
        return encodeWav16 (b, rate);
    };

    auto shortRiff = tone (2, 44100, 100);
    // A true RIFF size is the whole length less 8, as it leaves out the tag and the size field. So
    // 9 makes it one byte short and 7, below, one byte long.
    setLittleEndian32 (shortRiff, 4, (juce::uint32) shortRiff.getSize() - 9);
    auto longerRiff = tone (2, 44100, 100);
    setLittleEndian32 (longerRiff, 4, (juce::uint32) longerRiff.getSize() - 7);
    // The body is a 44-byte header and 200 bytes of data, 244 in all, so 36 + 200 is the right
    // RIFF size. The only wrong number is the data chunk's claim of 100000 bytes.
    const auto dataPastTheBody = wavHeader (1, 44100, 100000, 36 + 200, 200);
    const auto dataWithinTheBody = wavHeader (1, 44100, 200, 36 + 200, 200);
    auto withNaN = floatWav (1, 48000, 64, 0.5f);
    // Overwrites the last sample with a quiet NaN, 0x7fc00000 in little-endian order, so finding
    // it means checking the audio to its very end.
    std::memcpy (static_cast<char*> (withNaN.getData()) + withNaN.getSize() - 4, "\x00\x00\xc0\x7f", 4);

    // The budget counts decoded floats, not bytes in the body: 100 stereo frames take 2 * 4 * 100
    // = 800 bytes and fit exactly, while 792 is refused. The rate limits, 8000 and 384000, are
    // tested on both sides. The 43-byte body is one byte short of a plain header.
    const struct { const char* name; juce::MemoryBlock body; juce::int64 maxSampleBytes; bool accepted; } cases[] = {
        { "16-bit stereo at 384000 Hz", tone (2, 384000, 1000), 268435456, true },
        { "16-bit mono at 8000 Hz", tone (1, 8000, 10), 268435456, true },
        { "32-bit float mono", floatWav (1, 48000, 64, 0.5f), 268435456, true },
        { "3 channels", tone (3, 44100, 100), 268435456, false },
        { "7999 Hz", tone (1, 7999, 100), 268435456, false },
        { "384001 Hz", tone (1, 384001, 100), 268435456, false },
        { "RIFF size one byte short", shortRiff, 268435456, false },
        { "RIFF size one byte long", longerRiff, 268435456, false },
        { "data chunk past the body", dataPastTheBody, 268435456, false },
        { "data chunk filling the body", dataWithinTheBody, 268435456, true },
        { "a NaN sample", withNaN, 268435456, false },
        { "no samples", tone (1, 44100, 0), 268435456, false },
        { "just over the sample budget", tone (2, 44100, 100), 2 * 4 * 99, false },
        { "just within the sample budget", tone (2, 44100, 100), 2 * 4 * 100, true },
        { "43 bytes", juce::MemoryBlock (tone (1, 44100, 1).getData(), 43), 268435456, false },
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        EXPECT_EQ (decodeWavBody (c.body, audio, rate, c.maxSampleBytes), c.accepted) << c.name;
    }

    // Starts with another shape and rate, so the checks below show that the decoder replaces both.
    juce::AudioBuffer<float> audio (1, 1);
    double rate = 0.0;
    ASSERT_TRUE (decodeWavBody (tone (2, 384000, 1000), audio, rate, 268435456));
    EXPECT_EQ (rate, 384000.0);
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), 1000);
    // Sample 500 was made from sin (500 * 0.01), which is sin (5). The tolerance is about three
    // steps of 16-bit audio.
    EXPECT_NEAR (audio.getSample (1, 500), 0.25f * std::sin (5.0f), 1.0e-4f);
}

// Bodies from the service can be anything: cut, resized, re-chunked or scribbled
// on, the decoder never crashes and what it takes is audio it promised.
TEST (CompletedFileRecoveryWavBody, MutatedBodiesNeverCrashTheDecoder)
{
    // A fixed seed gives the same numbers on each run, so a failing round can be repeated.
    std::mt19937 random (77);
    juce::AudioBuffer<float> source (2, 300);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            source.setSample (c, i, 0.5f * std::sin ((float) (i + c) * 0.2f));
    const juce::MemoryBlock seeds[] = { encodeWav16 (source, 44100.0), floatWav (2, 96000, 300, 0.1f) };

    // Corrects the RIFF size after a mutation. Otherwise the decoder would turn the body down for
    // that alone and never reach the damaged part.
    const auto fixRiffSize = [] (juce::MemoryBlock& b)
    {
        if (b.getSize() >= 8)
            setLittleEndian32 (b, 4, (juce::uint32) b.getSize() - 8);
    };

    int accepted = 0;
    for (int round = 0; round < 4000; ++round)
    {
        auto body = seeds[random() % 2];
        switch (random() % 6)
        {
            // The remainder is always below the old size, so at least one byte is lost, and the
            // body may end up empty.
            case 0: body.setSize (random() % body.getSize(), false); break;                     // truncated
            case 1: setLittleEndian32 (body, 4, (juce::uint32) random()); break;               // wrong RIFF size
            case 2:                                                                          // header scribbled on
                // The limit is drawn anew on each pass, which changes at least one byte and at
                // most four, all between offsets 12 and 43.
                for (int i = 0; i < 1 + (int) (random() % 4); ++i)
                    body[12 + random() % 32] = (char) random();
                fixRiffSize (body);
                break;
            case 3:                                                                          // an odd chunk before fmt
            {
                juce::MemoryOutputStream out;
                out.write (body.getData(), 12);
                out.write ("junk", 4);
                // One time in three the claimed size is any 32-bit number, otherwise 0 to 16. At
                // most 16 bytes really follow, so a large claim points past the chunk, and an odd
                // one has no padding byte after it.
                const auto claimed = random() % 3 == 0 ? (juce::uint32) random() : (juce::uint32) (random() % 17);
                out.writeInt ((int) claimed);
                for (juce::uint32 i = 0; i < std::min<juce::uint32> (claimed, 16); ++i)
                    out.writeByte ((char) random());
                out.write (static_cast<const char*> (body.getData()) + 12, body.getSize() - 12);
                body = out.getMemoryBlock();
                fixRiffSize (body);
                break;
            }
            case 4:                                                                          // sizes inside the chunks
                // Hits one of the offsets 16, 20 and so on up to 40. In a plain 44-byte header, 16
                // holds the size of the fmt chunk and 40 that of the data.
                setLittleEndian32 (body, 16 + 4 * (random() % 7), (juce::uint32) random());
                fixRiffSize (body);
                break;
            default:                                                                         // samples made NaN or huge
                // Four such bytes in a row make a NaN in the float body. The seeds are far longer
                // than 44 bytes, so the remainder is never taken of zero.
                for (int i = 0; i < 8; ++i)
                    body[44 + random() % (body.getSize() - 44)] = (char) 0xff;
                break;
        }

        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        // Refusing a damaged body is a correct answer. The checks below are for those that were
        // taken.
        if (! decodeWavBody (body, audio, rate, 268435456))
            continue;

        ++accepted;
        ASSERT_TRUE (audio.getNumChannels() == 1 || audio.getNumChannels() == 2);
        ASSERT_GT (audio.getNumSamples(), 0);
        // A sample takes up at least one byte, so more samples than bytes would mean that a false
        // size in the header was believed.
        ASSERT_LE ((size_t) audio.getNumSamples() * (size_t) audio.getNumChannels(), body.getSize());
        ASSERT_TRUE (rate >= 8000.0 && rate <= 384000.0);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (c, i)));
    }
    // Without this the test would also pass if the decoder refused everything and the checks in
    // the loop were never reached.
    EXPECT_GT (accepted, 0) << "some mutations still decode";
}

TEST (CompletedFileRecoveryWavBody, RecoveredFileNamesNeverCollide)
{
    const auto folder = juce::File::createTempFile ("names");
    ASSERT_TRUE (folder.createDirectory());
    const juce::String digits ("0123456789abcdef0123456789abcdef");
    // Takes the very name these digits would give, so the call below has to find another one that
    // still starts the same way.
    ASSERT_TRUE (folder.getChildFile ("Recovered-" + digits + ".wav").replaceWithText ("taken"));

    const auto first = recoveredResultFile (folder, digits);
    EXPECT_FALSE (first.exists());
    EXPECT_EQ (first.getParentDirectory(), folder);
    EXPECT_TRUE (first.getFileName().startsWith ("Recovered-" + digits));
    EXPECT_TRUE (first.hasFileExtension ("wav"));
    // With digits whose name is free, the file name is exactly the prefix, the digits and the
    // extension.
    EXPECT_EQ (recoveredResultFile (folder, "fedcba9876543210fedcba9876543210").getFileName(),
               "Recovered-fedcba9876543210fedcba9876543210.wav");
    folder.deleteRecursively();
}
