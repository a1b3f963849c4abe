#include "cloud/JobResultDownload.h"
#include "core/ServiceAddresses.h"
#include "core/Wav16.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInService.h"

#include <juce_cryptography/juce_cryptography.h>
#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
// Letters are in lower case, so toUpperCase() gives the same id in another spelling. The file name
// test and the 410 test both depend on that difference.
const juce::String jobId ("0f8e3a52-6d1b-4c9e-9a7f-2b5c8d1e4f60");

// The flag keeps the dashes and colons in the text. JUCE writes local time together with its UTC
// offset, so the string names the same instant in whatever zone the test runs.
juce::String isoTime (juce::int64 ms) { return juce::Time (ms).toISO8601 (true); }

// A finished job whose result the service still keeps, as of nowMs.
juce::var downloadableJob (juce::int64 nowMs)
{
    // The expiry lies 3600 * 1000 = 3,600,000 ms, one hour, after nowMs, far enough that a slow
    // run does not reach it.
    return objectOf ({ { "id", jobId },
                       { "state", "succeeded" },
                       { "recovery", json (R"({"enabled": true, "reason": "ok"})") },
                       { "result_expires_at", isoTime (nowMs + 3600 * 1000) } });
}

// The service nests the document under "job". A void var is nested as well, which is how the "no
// job at all" case gets a well-formed reply without a usable job.
std::string jobReply (const juce::var& job) { return oneLine (objectOf ({ { "job", job } })); }

// With the default 4410 samples this is 0.1 s of stereo: 4410 * 2 channels * 2 bytes = 17,640
// bytes of audio behind the header. The save test cuts it to 1000 bytes and so loses most of what
// the header announces.
std::string wavBytes (int samples = 4410)
{
    juce::AudioBuffer<float> audio (2, samples);
    // Both channels carry the same sine with a peak of 0.3, well inside full scale, so the
    // conversion to 16 bits clips nothing.
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.3f * std::sin ((float) i * 0.05f));
    const auto wav = encodeWav16 (audio, 44100.0);
    return std::string (static_cast<const char*> (wav.getData()), wav.getSize());
}

juce::MemoryBlock block (const std::string& bytes) { return juce::MemoryBlock (bytes.data(), bytes.size()); }

// Member order matters: addresses reads service.baseUrl() while it is being built, so service must
// be declared first. Destruction runs the other way round, and the address scope ends while the
// service still exists.
struct JobResultDownloadFetch : ::testing::Test
{
    StandInService service;
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    // Passes its arguments on unchanged, so downloadJobResult is tested together with the real
    // transport rather than with a fake reply.
    JobRequestFunction transport = [] (const juce::URL& url, const juce::String& method, const juce::String& headers, int timeoutMs)
    {
        return fetchJobResultReply (url, method, headers, timeoutMs);
    };

    std::string jobPath() const { return "/v1/jobs/" + jobId.toStdString(); }
    juce::URL url (const std::string& path) const { return juce::URL (juce::String (service.baseUrl() + path)); }
};
} // namespace

TEST (JobResultDownload, OnlyKeptUnexpiredResultsAreDownloadable)
{
    // One clock reading both builds the expiry times and judges them, so the one-second margin
    // below does not depend on how fast the test runs.
    const auto now = juce::Time::currentTimeMillis();
    const auto base = downloadableJob (now);

    // Refusals made with withMember or withoutMember differ from base in a single member, so a
    // failing name points at one rule. A missing or unreadable expiry counts as not downloadable
    // rather than as unlimited. "enabled" must be a real boolean, as the text "true" is refused,
    // while "preview": false is as good as no preview member.
    const struct { const char* name; juce::var job; bool downloadable; } cases[] = {
        { "kept and unexpired", base, true },
        { "expired a second ago", withMember (base, "result_expires_at", isoTime (now - 1000)), false },
        { "no expiry", withoutMember (base, "result_expires_at"), false },
        { "an unreadable expiry", withMember (base, "result_expires_at", "tomorrow"), false },
        { "a preview", withMember (base, "preview", true), false },
        { "explicitly no preview", withMember (base, "preview", false), true },
        { "recovery without enabled", withMember (base, "recovery", json (R"({"reason": "ok"})")), false },
        { "recovery disabled", withMember (base, "recovery", json (R"({"enabled": false})")), false },
        { "recovery enabled as text", withMember (base, "recovery", json (R"({"enabled": "true"})")), false },
        { "still running", withMember (base, "state", "running"), false },
        { "a malformed id", withMember (base, "id", "0f8e3a52"), false },
        { "not an object", json ("[]"), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isWorkspaceJobDownloadable (c.job, now), c.downloadable) << c.name;
}

TEST (JobResultDownload, EachAccountHasItsOwnFolderAndNamesAreLowerCase)
{
    const juce::File base ("/tmp/cloud-clips");
    // The id goes in as upper case and has to come out as lower case in the file name, so both
    // spellings of one job lead to the same file.
    const auto upper = jobId.toUpperCase();
    const auto file = workspaceJobResultFile (base, "singer@example.com", upper);

    const juce::String account ("singer@example.com");
    // The folder is the SHA-256 of the account's UTF-8 bytes, without the terminating zero. As hex
    // that is 32 bytes * 2 = 64 characters, so no character of the account text can act as a path
    // separator.
    const auto expectedFolder = juce::SHA256 (account.toRawUTF8(), account.getNumBytesAsUTF8()).toHexString();
    EXPECT_EQ (file, base.getChildFile (expectedFolder).getChildFile ("QORM " + jobId + ".wav"));
    EXPECT_EQ (file.getParentDirectory().getFileName().length(), 64);

    const auto other = workspaceJobResultFile (base, "producer@example.com", jobId);
    EXPECT_NE (other.getParentDirectory(), file.getParentDirectory()) << "two accounts, two folders";
    EXPECT_EQ (other.getFileName(), file.getFileName());

    // An empty account or an id that is not well formed gives the null file instead of a path. The
    // second case would otherwise climb out of the base folder. saveDownloadedJobResult refuses a
    // null file, so the two functions fit together.
    EXPECT_EQ (workspaceJobResultFile (base, "", jobId), juce::File());
    EXPECT_EQ (workspaceJobResultFile (base, account, "../../etc/passwd"), juce::File());
}

TEST_F (JobResultDownloadFetch, FetchesTheJobThenItsResult)
{
    const auto wav = wavBytes();
    service.respond ("GET", jobPath(), Reply::json (200, jobReply (downloadableJob (juce::Time::currentTimeMillis()))));
    service.respond ("GET", jobPath() + "/result", Reply::bytes (200, wav, "application/octet-stream"));

    // The last argument is a callable asked whether to stop; {} supplies none, so the download
    // runs to its end.
    const auto reply = downloadJobResult (jobId, "the-token", transport, {});
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, block (wav));

    // The record keeps the order of arrival: the job document has to be asked for first, because
    // it decides whether the result may be requested. The token must go with both requests.
    const auto requests = service.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].path, jobPath());
    EXPECT_EQ (requests[1].path, jobPath() + "/result");
    for (const auto& r : requests)
        EXPECT_EQ (r.header ("authorization"), "Bearer the-token");
}

TEST_F (JobResultDownloadFetch, AJobThatMayNotBeFetchedTurnsInto410)
{
    const auto now = juce::Time::currentTimeMillis();
    // The first case is stricter than the file name rule: the id in the document has to match the
    // requested one letter for letter. The second uses a fresh random id, which is well formed and
    // so fails for being a different job, not for its shape.
    const struct { const char* name; juce::var job; } cases[] = {
        { "the id in other letter case", withMember (downloadableJob (now), "id", jobId.toUpperCase()) },
        { "another job", withMember (downloadableJob (now), "id", juce::Uuid().toDashedString()) },
        { "expired", withMember (downloadableJob (now), "result_expires_at", isoTime (now - 1000)) },
        { "no job at all", juce::var() },
    };

    for (const auto& c : cases)
    {
        // The same paths serve every case, so without this the count of result requests would
        // include those of earlier passes.
        service.clearRequests();
        service.respond ("GET", jobPath(), Reply::json (200, jobReply (c.job)).withHeader ("X-Request-Id", "r-1"));
        const auto reply = downloadJobResult (jobId, "the-token", transport, {});
        // The service answered 200 here. The 410 is put in its place by downloadJobResult, which
        // also drops the job document from the body so that it cannot be taken for audio.
        EXPECT_EQ (reply.status, 410) << c.name;
        EXPECT_EQ (reply.body.getSize(), 0u) << c.name;
        EXPECT_EQ (reply.header ("X-Request-Id"), "r-1") << c.name << ": the job reply's headers stay";
        EXPECT_EQ (service.countRequests ("GET", jobPath() + "/result"), 0u) << c.name;
    }
}

TEST_F (JobResultDownloadFetch, RefusalsAndStopsEndTheDownloadEarly)
{
    service.respond ("GET", jobPath(), Reply::json (200, jobReply (downloadableJob (juce::Time::currentTimeMillis()))));

    // A malformed id, an empty token and a stop check that is true from the start each give status
    // 0 before anything is sent. The job answer is already registered above, so the empty record
    // proves that nobody asked for it.
    EXPECT_EQ (downloadJobResult ("not-a-job", "the-token", transport, {}).status, 0);
    EXPECT_EQ (downloadJobResult (jobId, "", transport, {}).status, 0);
    EXPECT_EQ (downloadJobResult (jobId, "the-token", transport, [] { return true; }).status, 0);
    EXPECT_TRUE (service.requests().empty()) << "no request for a refused start";

    // Cancelled once the job document is in: that reply, and no result request.
    int checks = 0;
    // The first check sees 1 > 1, false, and lets the job request go; the next sees 2 > 1, true,
    // and ends the download. The 200 returned is therefore the job document's, and a caller that
    // cancels must not treat the status alone as a sign that a result arrived.
    const auto reply = downloadJobResult (jobId, "the-token", transport, [&] { return ++checks > 1; });
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (service.countRequests ("GET", jobPath() + "/result"), 0u);

    // Registering the same path again replaces the earlier answer. A 404 for the job document is
    // handed back unchanged, unlike the 200 with an unusable job, which becomes 410.
    service.respond ("GET", jobPath(), Reply::json (404, R"({"status":"error","code":"not_found"})"));
    EXPECT_EQ (downloadJobResult (jobId, "the-token", transport, {}).status, 404) << "other statuses come back as they are";
}

TEST_F (JobResultDownloadFetch, TransportCapsBodiesAnnouncedOrStreamed)
{
    // 128 * 1024 * 1024 = 134,217,728 bytes for a result and 1024 * 1024 = 1,048,576 for other
    // replies. Both caps are inclusive: exactly the cap passes, one byte more gives 422 and an
    // empty body.
    constexpr size_t resultCap = 134217728, documentCap = 1048576;
    service.respond ("GET", "/v1/jobs/a/result", [] { Reply r = Reply::bytes (200, {}, "application/octet-stream"); r.zeroBytes = resultCap + 1; return r; }());
    // Without an announced length the excess shows itself only while the body is being read, so
    // this covers a different check from the case before it, which can be judged by its header.
    service.respond ("GET", "/v1/jobs/b/result", [] { Reply r = Reply::bytes (200, {}, "application/octet-stream"); r.zeroBytes = resultCap + 1; return r.sentWithoutLength(); }());
    service.respond ("GET", "/v1/jobs/c/result", [] { Reply r = Reply::bytes (200, {}, "application/octet-stream"); r.zeroBytes = resultCap; return r.sentWithoutLength(); }());
    // Spaces are no JSON, which does not matter here: the transport limits size and leaves parsing
    // to its callers.
    service.respond ("GET", "/v1/jobs/d", Reply::json (200, std::string (documentCap + 1, ' ')));
    service.respond ("GET", "/v1/jobs/e", Reply::json (200, std::string (documentCap + 1, ' ')).sentWithoutLength());
    service.respond ("GET", "/v1/jobs/f", Reply::json (200, std::string (documentCap, ' ')));

    const struct { const char* path; int status; size_t bytes; } cases[] = {
        { "/v1/jobs/a/result", 422, 0 },
        { "/v1/jobs/b/result", 422, 0 },
        { "/v1/jobs/c/result", 200, resultCap },
        { "/v1/jobs/d", 422, 0 },
        { "/v1/jobs/e", 422, 0 },
        { "/v1/jobs/f", 200, documentCap },
    };

    for (const auto& c : cases)
    {
       #if defined(__SANITIZE_THREAD__)
        // Reading 128 MiB under the sanitizer takes minutes; the document cases
        // check the same reading limit there.
        if (juce::String (c.path).endsWith ("/result") && c.status == 200)
            continue;
        // This body has to be read up to the cap before it can be refused, so it costs about as
        // much as the accepted one. The case with an announced length stays in.
        if (juce::String (c.path) == "/v1/jobs/b/result")
            continue;
       #endif
        const auto reply = fetchJobResultReply (url (c.path), "GET", "Authorization: Bearer t\r\n", 15000);
        EXPECT_EQ (reply.status, c.status) << c.path;
        EXPECT_EQ (reply.body.getSize(), c.bytes) << c.path;
    }
}

TEST_F (JobResultDownloadFetch, TransportTakesOnlyWholeBodiesOfPlainReplies)
{
    service.respond ("GET", "/moved", Reply::redirect (302, service.baseUrl() + "/elsewhere"));
    service.respond ("GET", "/elsewhere", Reply::json (200, "{}"));
    service.respond ("GET", "/missing", Reply::json (404, R"({"code":"not_found"})").withHeader ("Retry-After", "7"));
    service.respond ("GET", "/cut", Reply::failing (Reply::Fault::dropMidBody, 1000, 200, std::string (5000, 'x')));
    service.respond ("GET", "/plain", Reply::json (200, R"({"job":{}})"));

    const auto moved = fetchJobResultReply (url ("/moved"), "GET", {}, 5000);
    EXPECT_EQ (moved.status, 302) << "redirects are not followed";
    EXPECT_EQ (service.countRequests ("GET", "/elsewhere"), 0u);

    const auto missing = fetchJobResultReply (url ("/missing"), "GET", {}, 5000);
    EXPECT_EQ (missing.status, 404);
    EXPECT_EQ (missing.header ("Retry-After"), "7") << "headers come with any status";

    // Cut at once, and cut after a pause while the body is being read.
    service.respond ("GET", "/v1/jobs/g/result", Reply::failing (Reply::Fault::stallMidBody, 1000, 200, std::string (5000, 'x')));
    for (const auto* path : { "/cut", "/v1/jobs/g/result" })
    {
        // The request below blocks this thread, so another one has to release the stall, 300 ms in
        // and well before the 5 s time-out. For "/cut" the release has nothing to do.
        std::thread releaser ([this] { juce::Thread::sleep (300); service.releaseStalls(); });
        const auto cut = fetchJobResultReply (url (path), "GET", {}, 5000);
        // A std::thread that is still joinable when destroyed ends the whole program, so it is
        // joined before the pass is over.
        releaser.join();
        EXPECT_EQ (cut.status, 0) << path << ": a body cut short is no body";
        EXPECT_EQ (cut.body.getSize(), 0u) << path;
    }

    EXPECT_EQ (fetchJobResultReply (url ("/plain"), "GET", {}, 5000).bodyText(), R"({"job":{}})");

    // A bearer token goes over plain http only to a loopback host.
    const auto remote = fetchJobResultReply (juce::URL ("http://example.com/v1/jobs/x"), "GET", "Authorization: Bearer t\r\n", 5000);
    EXPECT_EQ (remote.status, 0);

    // A stop request of the task's thread ends the read with nothing.
    struct StoppedTask : juce::Thread
    {
        juce::URL address;
        JobHttpReply reply;
        StoppedTask (juce::URL u) : juce::Thread ("stopped download"), address (std::move (u)) {}
        void run() override
        {
            // The flag is set on the very thread that then fetches, before the fetch starts, so
            // the outcome needs no timing. The transport has to ask its current thread whether it
            // should exit.
            signalThreadShouldExit();
            reply = fetchJobResultReply (address, "GET", {}, 5000);
        }
    } task (url ("/plain"));
    task.startThread();
    // The reply is written by the task's thread, so it may be read only after that thread has
    // ended. The 10 s wait exceeds the fetch's own 5 s time-out.
    ASSERT_TRUE (task.waitForThreadToExit (10000));
    EXPECT_EQ (task.reply.status, 0);
    EXPECT_EQ (task.reply.body.getSize(), 0u);
}

TEST (JobResultDownload, SavesOnlyValidAudioThroughATemporaryFile)
{
    // createTempFile only picks an unused name and creates nothing, so neither the folder nor the
    // target exists yet when the first refusals are checked.
    const auto folder = juce::File::createTempFile ("downloads");
    const auto target = folder.getChildFile ("account").getChildFile ("QORM " + jobId + ".wav");

    EXPECT_FALSE (saveDownloadedJobResult (block ("RIFF not audio"), target));
    EXPECT_FALSE (target.exists()) << "an invalid body writes nothing";
    EXPECT_FALSE (saveDownloadedJobResult (block (wavBytes()), juce::File()));

    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    ASSERT_TRUE (target.replaceWithText ("an older download"));
    struct stat before {};
    ::stat (target.getFullPathName().toRawUTF8(), &before);

    // The header is intact but announces 17,640 bytes of audio, of which fewer than 1000 are
    // there. The body must be judged before the target is touched, or the older download would be
    // lost.
    EXPECT_FALSE (saveDownloadedJobResult (block (wavBytes().substr (0, 1000)), target));
    EXPECT_EQ (target.loadFileAsString(), "an older download") << "a refused body leaves the old file";

    const auto wav = wavBytes();
    ASSERT_TRUE (saveDownloadedJobResult (block (wav), target));
    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    EXPECT_EQ (written, block (wav));

    struct stat after {};
    ::stat (target.getFullPathName().toRawUTF8(), &after);
    // A new inode shows that a complete second file took the old one's place. Writing into the old
    // file would keep the inode and could leave a half-written download after a failure.
    EXPECT_NE (before.st_ino, after.st_ino) << "moved into place, not written over";
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";

    // A fresh account folder is made on the way.
    const auto fresh = folder.getChildFile ("other").getChildFile ("QORM " + jobId + ".wav");
    EXPECT_TRUE (saveDownloadedJobResult (block (wav), fresh));
    EXPECT_TRUE (fresh.existsAsFile());
    folder.deleteRecursively();
}
