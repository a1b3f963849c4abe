/*
 * Covers reference recording on two levels: the session, which takes page commands and answers
 * with JSON objects, and the recorder below it, which turns device blocks into a WAV. The session
 * tests mostly call its methods directly, so that each answer, failure or change of state comes at
 * a chosen moment. The recorder tests play the device by pushing blocks of samples. Blocks are
 * taken in on the thread that feeds them, but progress and the finished WAV arrive through the
 * message loop, so a test has to pump messages after feeding.
 */
#include "tests/support/AllocationCounter.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/SoxInfo.h"
#include "tests/support/TempHome.h"
#include "tests/support/gui/ManualAudioDevice.h"
#include "workspace/ReferenceRecordingSession.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace qorm
{
namespace
{
using test::json;
using test::memberNames;
using test::objectOf;
using test::oneLine;

constexpr const char* sessionChanged = "This session changed. Record your reference again.";
constexpr const char* microphone = "Choose an available microphone, then record again.";
constexpr const char* busy = "Finish the current task before recording a reference.";

// The standalone program's page state, idle and signed in.
juce::var idleState()
{
    // Parsed anew on each call, so a test may change its state in place without touching another
    // harness.
    return json (R"({"documentId": "doc-1", "presentationId": "p-1", "nativeReferenceRecording": true,
                     "account": {"signedIn": true, "username": "ana", "id": "acc-1"},
                     "clone": {"uploadGeneration": 3, "referenceMaxSeconds": 20},
                     "clip": {"id": "clip-1"}, "recording": false, "armed": false, "microphonePending": false,
                     "referenceRecording": false, "processing": false, "replacement": null, "credits": {"balance": 5}})");
}

// A session with the page's side of one request: the state it reads, what it emits,
// the recording flags it sets, the files it stores and the input requests it makes.
struct SessionHarness
{
    juce::var state = idleState();
    std::vector<juce::var> emitted;
    std::vector<bool> flags;
    std::vector<juce::MemoryBlock> stored;
    // The input callbacks are only counted and then dropped; the tests answer by calling
    // onInputReady on the session themselves.
    int inputRequests = 0;
    // One id for the whole harness, so plain sends and the expected errors refer to the same
    // request.
    juce::String requestId = juce::Uuid().toDashedString();
    // Declared last and so destroyed first, while the lists its callbacks write to still exist.
    ReferenceRecordingSession session;

    // The id is a var and not a string, which lets a test send a number or nothing at all.
    void send (const juce::String& action, const juce::var& id)
    {
        session.receive (objectOf ({ { "action", action }, { "requestId", id } }),
                         [this] { return state; },
                         [this] (std::function<bool()>, ReferenceRecordingSession::InputReady) { ++inputRequests; },
                         [this] (bool on) { flags.push_back (on); },
                         [this] (const juce::var& payload) { emitted.push_back (payload); },
                         [this] (juce::MemoryBlock bytes)
                         {
                             // The token is numbered after the bytes are added, so the first file
                             // gives "token-1".
                             stored.push_back (std::move (bytes));
                             return juce::String ("token-") + juce::String ((int) stored.size());
                         });
    }
    void send (const juce::String& action) { send (action, requestId); }

    juce::var error (const juce::String& text) const { return objectOf ({ { "requestId", requestId }, { "error", text } }); }
};

TEST (RecordingSession, StartsOnlyInTheStandaloneProgramWithNothingBusy)
{
    struct Row
    {
        const char* what;
        const char* key;
        juce::var value;
        const char* refusal;   // nullptr: it starts
    };
    // Each row changes one key of the idle state, so a refusal can only come from that key. The
    // first row sets the credits to 0 and still starts: recording does not depend on the balance.
    const Row rows[] = {
        { "idle", "credits", json (R"({"balance": 0})"), nullptr },
        { "a plug-in", "nativeReferenceRecording", false, "Record your reference in getQORM, or choose an audio file." },
        { "no flag", "nativeReferenceRecording", juce::var(), "Record your reference in getQORM, or choose an audio file." },
        { "a take records", "recording", true, busy },
        { "capture armed", "armed", true, busy },
        { "the microphone starting", "microphonePending", true, busy },
        { "another reference recording", "referenceRecording", true, busy },
        { "processing", "processing", true, busy },
        { "a job running", "replacement", json (R"({"id": "job-1", "kind": "job", "name": "Clone"})"), busy },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        SessionHarness h;
        h.state.getDynamicObject()->setProperty (row.key, row.value);
        // Compared with the value after the command: an accepted start raises it by one, a refused
        // one leaves it alone, and callbacks are matched against it.
        const auto before = h.session.getGeneration();
        h.send ("start");

        if (row.refusal == nullptr)
        {
            EXPECT_TRUE (h.session.isRecording());
            EXPECT_EQ (h.inputRequests, 1);
            EXPECT_EQ (h.session.getGeneration(), before + 1);
            // An accepted start says nothing yet; the page hears of it once the microphone has
            // answered.
            EXPECT_TRUE (h.emitted.empty());
            continue;
        }
        EXPECT_FALSE (h.session.isRecording());
        EXPECT_EQ (h.inputRequests, 0);
        EXPECT_EQ (h.session.getGeneration(), before) << "a refused start is no start";
        ASSERT_EQ (h.emitted.size(), 1u);
        EXPECT_EQ (oneLine (h.emitted[0]), oneLine (h.error (row.refusal)));
    }
}

TEST (RecordingSession, RequestsNeedTheirIdAndAction)
{
    SessionHarness h;
    // An id one character short, the null id, a number and no id at all. None gets an error back,
    // as there is no valid request to address it to.
    for (const juce::var& id : { juce::var (h.requestId.dropLastCharacters (1)), juce::var ("00000000-0000-0000-0000-000000000000"),
                                 juce::var (36), juce::var() })
        h.send ("start", id);
    // Unknown actions are ignored silently, and the match is case-sensitive.
    h.send ("record");
    h.send ("START");
    EXPECT_FALSE (h.session.isRecording());
    EXPECT_TRUE (h.emitted.empty());

    // One request at a time; another id is told to wait, other actions of it are ignored.
    h.send ("start");
    const auto other = juce::Uuid().toDashedString();
    h.send ("start", other);
    h.send ("abort", other);
    h.send ("start");   // the same request again changes nothing
    EXPECT_TRUE (h.session.isRecording());
    EXPECT_EQ (h.inputRequests, 1);
    ASSERT_EQ (h.emitted.size(), 1u);
    // The refusal carries the waiting request's own id, so the running request is not taken to
    // have failed. The abort sent with that id added nothing.
    EXPECT_EQ (oneLine (h.emitted[0]), oneLine (objectOf ({ { "requestId", other }, { "error", busy } })));
}

TEST (RecordingSession, TwentySecondsOnlyForAMaximumOfExactlyTwenty)
{
    // The type and the exact value both count. An int, an int64 and a double of 20 give 20
    // seconds, while the text "20", true and 20.5 give 10. Larger values are not clamped down: 30
    // gives 10, not 20.
    const std::pair<juce::var, int> rows[] = {
        { 20, 20 }, { (juce::int64) 20, 20 }, { 20.0, 20 }, { 19, 10 }, { 21, 10 }, { 30, 10 },
        { 20.5, 10 }, { "20", 10 }, { true, 10 }, { juce::var(), 10 },
    };
    for (const auto& [maximum, seconds] : rows)
    {
        SessionHarness h;
        h.state["clone"].getDynamicObject()->setProperty ("referenceMaxSeconds", maximum);
        h.send ("start");
        // The value is printed as JSON on failure, which tells the number 20 from the text.
        EXPECT_EQ (h.session.getMaximumSeconds(), seconds) << oneLine (objectOf ({ { "max", maximum } }));
    }
}

TEST (RecordingSession, TheSignatureCoversThePageAccountAndReference)
{
    // A row replaces the whole member, so objects repeat their unchanged parts and differ from the
    // idle state in one place. Signing out counts even when the name and id stay, and so does a
    // new maximum length.
    const std::pair<const char*, const char*> changed[] = {
        { "documentId", R"("doc-2")" },
        { "presentationId", R"("p-2")" },
        { "clip", R"({"id": "clip-2"})" },
        { "account", R"({"signedIn": true, "username": "ana", "id": "acc-2"})" },
        { "account", R"({"signedIn": true, "username": "bo", "id": "acc-1"})" },
        { "account", R"({"signedIn": false, "username": "ana", "id": "acc-1"})" },
        { "clone", R"({"uploadGeneration": 4, "referenceMaxSeconds": 20})" },
        { "clone", R"({"uploadGeneration": 3, "referenceMaxSeconds": 10})" },
    };
    for (const auto& [key, value] : changed)
    {
        SessionHarness h;
        h.send ("start");
        h.state = test::withMember (h.state, key, json (value));
        EXPECT_FALSE (h.session.isSessionUnchanged()) << key << " " << value;
    }

    // The other side of the rule: processing would refuse a new start, yet it does not invalidate
    // a recording already requested.
    SessionHarness h;
    h.send ("start");
    h.state = test::withMember (h.state, "credits", json (R"({"balance": 9})"));
    h.state = test::withMember (h.state, "processing", true);
    EXPECT_TRUE (h.session.isSessionUnchanged()) << "other keys are not part of it";
    h.state = juce::var();
    EXPECT_FALSE (h.session.isSessionUnchanged()) << "signed out: no state";
}

TEST (RecordingSession, TheMicrophoneAnswerStartsOrFailsTheRecording)
{
    test::ManualAudioSetup audio (48000.0);

    {
        SessionHarness h;
        h.send ("start");
        // The manager is usable here, so the failed result alone decides, and its text is passed
        // on unchanged.
        h.session.onInputReady (juce::Result::fail (busy), &audio.manager);
        EXPECT_EQ (oneLine (h.emitted.at (0)), oneLine (h.error (busy))) << "the provider's own text";
        EXPECT_FALSE (h.session.isRecording());
    }
    {
        SessionHarness h;
        h.send ("start");
        // A success without a manager is treated as a missing microphone.
        h.session.onInputReady (juce::Result::ok(), nullptr);
        EXPECT_EQ (oneLine (h.emitted.at (0)), oneLine (h.error (microphone)));
    }
    {
        SessionHarness h;
        h.send ("start");
        // The device is fine, but the page was presented again while the microphone was starting,
        // so the recorder must not be started at all.
        h.state = test::withMember (h.state, "presentationId", "p-2");
        h.session.onInputReady (juce::Result::ok(), &audio.manager);
        EXPECT_EQ (oneLine (h.emitted.at (0)), oneLine (h.error (sessionChanged)));
        EXPECT_FALSE (h.session.getRecorder().isBusy());
    }
    {
        // A device with 0 inputs: the manager exists, but the recorder refuses it and the session
        // turns that into the microphone message.
        test::ManualAudioSetup noMicrophone (48000.0, 0);
        SessionHarness h;
        h.send ("start");
        h.session.onInputReady (juce::Result::ok(), &noMicrophone.manager);
        EXPECT_EQ (oneLine (h.emitted.at (0)), oneLine (h.error (microphone)));
    }

    SessionHarness h;
    h.send ("start");
    h.session.onInputReady (juce::Result::ok(), &audio.manager);
    EXPECT_TRUE (h.session.getRecorder().isBusy());
    EXPECT_EQ (h.flags, std::vector<bool> { true });
    ASSERT_EQ (h.emitted.size(), 1u);
    // The first report is sent from the answer itself, before any audio: zero seconds and no
    // peaks, together with the maximum the page needs for its display.
    EXPECT_EQ (oneLine (h.emitted[0]),
               oneLine (objectOf ({ { "requestId", h.requestId }, { "phase", "recording" }, { "seconds", 0.0 }, { "maximumSeconds", 20 },
                                    { "level", 0.0 }, { "clipped", false }, { "peaks", juce::Array<juce::var>() } })));
    // The same answer again finds the recording running and must neither restart it nor report it
    // twice.
    h.session.onInputReady (juce::Result::ok(), &audio.manager);
    EXPECT_EQ (h.emitted.size(), 1u) << "one answer per request";

    // An abort discards the take, so the recorder is free at once without pumping; a stop would
    // need time to finish the WAV.
    h.send ("abort");
    EXPECT_EQ (oneLine (h.emitted.back()), oneLine (objectOf ({ { "requestId", h.requestId }, { "cancelled", true } })));
    EXPECT_EQ (h.flags, (std::vector<bool> { true, false }));
    EXPECT_FALSE (h.session.isRecording());
    EXPECT_FALSE (h.session.getRecorder().isBusy());
}

TEST (RecordingSession, CancelsAndFailuresEndTheRequest)
{
    // Stopped before the microphone answered: cancelled.
    SessionHarness h;
    h.send ("start");
    const auto started = h.session.getGeneration();
    // With no audio yet there is nothing to finish, so a stop ends as a cancel. The raised
    // generation makes the microphone's later answer out of date.
    h.send ("stop");
    EXPECT_EQ (oneLine (h.emitted.at (0)), oneLine (objectOf ({ { "requestId", h.requestId }, { "cancelled", true } })));
    EXPECT_GT (h.session.getGeneration(), started);
    EXPECT_TRUE (h.flags.empty()) << "the flag was never raised";

    // Cancelled without a report, then a failure of nothing: silent.
    h.emitted.clear();
    h.send ("start");
    // Ends the request without telling the page. The three calls after it are what a late failure,
    // result or report would do, and with no request left they must neither emit nor store.
    h.session.cancel (false);
    h.session.fail ("late");
    h.session.deliverRecording ({}, juce::MemoryBlock (10));
    h.session.publishProgress ("recording", 1.0, 0.5f, false, {});
    EXPECT_TRUE (h.emitted.empty());
    EXPECT_TRUE (h.stored.empty());
    const auto cancelled = h.session.getGeneration();
    // Asking for a report changes nothing when no request is active, but the generation still
    // rises, so callbacks made earlier stay out of date.
    h.session.cancel (true);
    EXPECT_EQ (h.session.getGeneration(), cancelled + 1) << "every cancel raises it";
    EXPECT_TRUE (h.emitted.empty());
}

TEST (RecordingSession, AFinishedRecordingIsStoredOnlyWhileTheSessionHolds)
{
    test::ManualAudioSetup audio (48000.0);
    // Brings a session to the point where it records and drops the opening report, so the next
    // entry is the one a test checks.
    const auto started = [&audio] (SessionHarness& h)
    {
        h.send ("start");
        h.session.onInputReady (juce::Result::ok(), &audio.manager);
        h.emitted.clear();
    };

    SessionHarness h;
    started (h);
    // Published directly; the real recorder's reports can't mix in, because this test never pumps
    // messages.
    h.session.publishProgress ("recording", 1.5, 0.25f, true, json ("[0.1, 0.25]"));
    // The list is compared in order, so the order of the members is part of the check.
    EXPECT_EQ (memberNames (h.emitted.at (0)),
               juce::StringArray ("requestId", "phase", "seconds", "maximumSeconds", "level", "clipped", "peaks"));
    EXPECT_EQ ((double) h.emitted[0]["seconds"], 1.5);
    EXPECT_EQ (oneLine (h.emitted[0]["peaks"]), "[0.1, 0.25]");

    // A 44-byte header plus 960000 samples of 2 bytes, which is 20 seconds at 48000 Hz: 1920044
    // bytes in all, the size reported to the page.
    h.session.deliverRecording ({}, juce::MemoryBlock (44 + 960000 * 2, true));
    ASSERT_EQ (h.stored.size(), 1u);
    EXPECT_EQ (h.stored[0].getSize(), 44u + 1920000u);
    EXPECT_EQ (oneLine (h.emitted.back()), oneLine (objectOf ({ { "requestId", h.requestId }, { "token", "token-1" },
                                                                 { "name", "Voice reference.wav" }, { "size", (juce::int64) 1920044 } })));
    EXPECT_FALSE (h.session.isRecording());
    EXPECT_EQ (h.flags.back(), false);

    SessionHarness failed;
    started (failed);
    // A non-empty error decides the outcome; the empty block beside it is not stored.
    failed.session.deliverRecording (microphone, {});
    EXPECT_EQ (oneLine (failed.emitted.back()), oneLine (failed.error (microphone)));

    SessionHarness changed;
    started (changed);
    // The recording itself is good, but the clip it was made for has been replaced. The session is
    // compared before storing, so no file is left behind for a page that no longer wants it.
    changed.state = test::withMember (changed.state, "clip", json (R"({"id": "clip-2"})"));
    changed.session.deliverRecording ({}, juce::MemoryBlock (100));
    EXPECT_EQ (oneLine (changed.emitted.back()), oneLine (changed.error (sessionChanged)));
    EXPECT_TRUE (changed.stored.empty());
    EXPECT_EQ (changed.flags, (std::vector<bool> { true, false }));
}

//==============================================================================
std::unique_ptr<juce::AudioFormatReader> readerOf (const juce::MemoryBlock& wav)
{
    juce::WavAudioFormat format;
    // The stream reads the block's memory without copying it, so the block must outlive the
    // reader. The reader takes over the stream, which is also deleted when the data can't be read;
    // the result is then null.
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::MemoryInputStream (wav, false), true));
}

// The recorder on a device the test runs block by block.
struct RecorderHarness
{
    // The rate and the number of inputs are what the recorder inspects when it decides whether to
    // start.
    explicit RecorderHarness (double rate, int inputs = 1) : audio (rate, inputs) {}

    // Returns false when the recorder refuses, in which case the tests expect no callback.
    bool start (int seconds)
    {
        return recorder.start (audio.manager, seconds,
                               [this] (double s, float level, bool clipped, const juce::var& peaks)
                               {
                                   reports.push_back ({ s, level, clipped, peaks });
                               },
                               [this] (juce::String error, juce::MemoryBlock wav)
                               {
                                   // Counted so that a second or late result shows, which the
                                   // stored error and WAV alone would hide.
                                   ++finishedCalls;
                                   finishedError = error;
                                   finishedWav = std::move (wav);
                               });
    }

    // A sine of amplitude 0.5, with one full-scale sample in the second given.
    void feed (double seconds, double clipAtSecond = -1.0)
    {
        const auto rate = audio.device().getCurrentSampleRate();
        // Rounded rather than cut, so a product such as 0.1 times the rate can't lose a sample to
        // floating-point error.
        const auto total = (int) std::lround (seconds * rate);
        for (int done = 0; done < total; done += test::ManualAudioDevice::blockSize)
        {
            const auto n = std::min (test::ManualAudioDevice::blockSize, total - done);
            for (int i = 0; i < n; ++i)
            {
                // Counted from the first sample ever fed, so the sine runs on without a jump
                // across calls and the clip time refers to the whole recording.
                const auto index = fed + i;
                block[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * index / rate);
                // Exactly one sample matches: second 7 at 48000 Hz is index 336000. The default of
                // -1 never clips.
                if (clipAtSecond >= 0.0 && index == (juce::int64) (clipAtSecond * rate))
                    block[i] = 1.0f;
            }
            const float* channels[] = { block };
            audio.device().process (channels, n);
            fed += n;
        }
    }

    struct Report
    {
        double seconds;
        float level;
        bool clipped;
        juce::var peaks;
    };

    test::ManualAudioSetup audio;
    // A single worker, so finishing jobs run one after another.
    juce::ThreadPool pool { juce::ThreadPoolOptions{}.withNumberOfThreads (1) };
    // Uses the pool, and is declared after it and the device so that it is destroyed before both.
    StandaloneReferenceRecorder recorder { pool };
    std::vector<Report> reports;
    int finishedCalls = 0;
    juce::String finishedError;
    juce::MemoryBlock finishedWav;
    // Filled in place, so feeding makes no heap call of its own and the allocation count shows
    // only the recorder's.
    float block[test::ManualAudioDevice::blockSize] {};
    // The total number of samples pushed, from which the tests derive the expected length and peak
    // count.
    juce::int64 fed = 0;
};

TEST (RecordingSessionRecorder, TwentySecondsBecomeAWavWithoutAHeapCallOnTheDevice)
{
    RecorderHarness r (48000.0);
    ASSERT_TRUE (r.start (20));
    EXPECT_TRUE (r.recorder.isBusy());

    size_t allocations = 0, deallocations = 0;
    {
        // Only the feeding lies inside the count. Starting may allocate its buffers beforehand,
        // and reporting and finishing may allocate afterwards, but a device callback must not,
        // since a heap call could block it.
        test::ScopedAllocationCount count;
        r.feed (20.5, 7.0);   // past the end: the extra blocks are dropped
        allocations = count.allocations();
        deallocations = count.deallocations();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (deallocations, 0u);

    ASSERT_TRUE (test::pumpMessagesUntil ([&r] { return r.finishedCalls > 0; }, 10000));
    EXPECT_EQ (r.finishedCalls, 1);
    EXPECT_EQ (r.finishedError, "");
    EXPECT_FALSE (r.recorder.isBusy());
    ASSERT_FALSE (r.reports.empty());
    const auto& last = r.reports.back();
    // Exactly 20, although 20.5 seconds were fed: the last 24000 samples are not counted.
    EXPECT_DOUBLE_EQ (last.seconds, 20.0);
    EXPECT_TRUE (last.clipped);
    // The single full-scale sample at second 7 still shows in the last report, in the flag and in
    // the level, though all the samples after it stay within 0.5.
    EXPECT_NEAR (last.level, 1.0f, 1.0e-6f);
    ASSERT_TRUE (last.peaks.isArray());
    // 20 ms are 960 samples at 48000 Hz, and 960000 / 960 is 1000.
    EXPECT_EQ (last.peaks.size(), 1000) << "one per 20 ms";
    // A 220 Hz sine passes 4.4 cycles in 20 ms, so even the first peak comes close to the full
    // amplitude of 0.5.
    EXPECT_NEAR ((double) last.peaks[0], 0.5, 0.01);

    // Placed after the recorder's own checks, so those run on every machine and only the outside
    // look at the file is skipped.
    if (! test::soxAvailable())
        GTEST_SKIP() << "sox is not installed";
    test::TempHome home;
    const auto file = home.folder().getChildFile ("reference.wav");
    ASSERT_TRUE (file.replaceWithData (r.finishedWav.getData(), r.finishedWav.getSize()));
    const auto info = test::soxInfo (file);
    EXPECT_EQ (test::soxField (info, "Channels"), "1");
    EXPECT_EQ (test::soxField (info, "Sample Rate"), "48000");
    EXPECT_EQ (test::soxField (info, "Precision"), "16-bit");
    EXPECT_EQ (test::soxSampleCount (file), 960000);
}

TEST (RecordingSessionRecorder, ReportsProgressAndStopsEarly)
{
    RecorderHarness r (44100.0);
    ASSERT_TRUE (r.start (10));
    r.feed (1.0);
    ASSERT_TRUE (test::pumpMessagesUntil ([&r] { return ! r.reports.empty(); }, 5000));
    // Nothing was pumped while feeding, so the first report covers all 44100 samples. The time
    // comes from the sample count and not from a clock, hence the tight tolerance.
    EXPECT_NEAR (r.reports[0].seconds, r.fed / 44100.0, 1.0e-9);
    EXPECT_NEAR (r.reports[0].level, 0.5f, 0.01f);
    EXPECT_FALSE (r.reports[0].clipped);
    // 882 samples are 20 ms at 44100 Hz, so one second gives 50 peaks.
    EXPECT_EQ (r.reports[0].peaks.size(), (int) (r.fed / 882));

    // Only asks for the end. The recorder stays busy until the WAV has been delivered, and a start
    // in between is refused so that two recordings never overlap.
    r.recorder.stop();
    EXPECT_TRUE (r.recorder.isBusy()) << "finishing";
    EXPECT_FALSE (r.start (10)) << "busy while finishing";
    ASSERT_TRUE (test::pumpMessagesUntil ([&r] { return r.finishedCalls > 0; }, 10000));
    const auto reader = readerOf (r.finishedWav);
    ASSERT_NE (reader, nullptr);
    // Everything fed before the stop is in the file, with nothing cut off or padded.
    EXPECT_EQ (reader->lengthInSamples, r.fed);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
}

TEST (RecordingSessionRecorder, ACancelDropsALateResult)
{
    RecorderHarness r (48000.0);
    ASSERT_TRUE (r.start (10));
    r.feed (2.0);
    r.recorder.stop();
    r.recorder.cancel();   // while the finishing job runs or waits to be posted
    EXPECT_FALSE (r.recorder.isBusy());

    // The next recording never receives the late result of the first.
    ASSERT_TRUE (r.start (10));
    // An empty pool means the first recording's job has run. The pumping after it delivers
    // whatever that job posted, which must find its recording cancelled even though another one is
    // active.
    EXPECT_TRUE (test::pumpMessagesUntil ([&r] { return r.pool.getNumJobs() == 0; }, 10000));
    test::pumpMessagesFor (300);
    EXPECT_EQ (r.finishedCalls, 0);
    EXPECT_TRUE (r.recorder.isBusy());

    // The device stopping mid-recording (a settings change) fails it.
    r.feed (0.5);
    // Audio is missing once the device has stopped, so the recording fails with the microphone
    // message instead of going on with a gap.
    r.audio.device().restart();
    ASSERT_TRUE (test::pumpMessagesUntil ([&r] { return r.finishedCalls > 0; }, 5000));
    EXPECT_EQ (r.finishedError, microphone);
    EXPECT_FALSE (r.recorder.isBusy());
}

// The device on a thread of its own, as in the program, while the message thread reports.
TEST (RecordingSessionRecorder, TheDeviceThreadAndTheMessageThreadShareOnlyAtomics)
{
    // The thread feeds 25 times 0.1 seconds, 2.5 in all, so the limit of 2 seconds is passed while
    // the device is still running. The 40 ms pauses leave room for reports in between.
    RecorderHarness r (48000.0);
    ASSERT_TRUE (r.start (2));
    std::atomic<bool> fed { false };
    // This thread alone touches the harness's block and sample count until the join; the reports
    // and the result are written and read on the message thread.
    std::thread device ([&r, &fed]
    {
        for (int i = 0; i < 25; ++i)
        {
            r.feed (0.1);
            std::this_thread::sleep_for (std::chrono::milliseconds (40));
        }
        fed = true;
    });
    // Waits for both ends: the result can arrive while the thread is still feeding the surplus.
    const auto finished = test::pumpMessagesUntil ([&] { return fed.load() && r.finishedCalls > 0; }, 20000);
    // Joined before the check, because a failed ASSERT returns from the test and destroying a
    // thread that was not joined ends the program.
    device.join();
    ASSERT_TRUE (finished);
    EXPECT_EQ (r.finishedError, "");
    EXPECT_GE (r.reports.size(), 2u);
    // The time may stand still between two reports but must never run backwards.
    for (size_t i = 1; i < r.reports.size(); ++i)
        EXPECT_GE (r.reports[i].seconds, r.reports[i - 1].seconds);
    EXPECT_DOUBLE_EQ (r.reports.back().seconds, 2.0);
    const auto reader = readerOf (r.finishedWav);
    ASSERT_NE (reader, nullptr);
    // 2 seconds at 48000 Hz; the surplus half second is not in the file.
    EXPECT_EQ (reader->lengthInSamples, 96000);
}

TEST (RecordingSessionRecorder, RefusesUnusableDevicesAndABusyRecorder)
{
    // Both limits are inclusive: 8000 and 384000 Hz start, and one hertz beyond either is refused.
    const std::pair<double, bool> rates[] = { { 7999.0, false }, { 8000.0, true }, { 384000.0, true }, { 384001.0, false } };
    for (const auto& [rate, starts] : rates)
    {
        RecorderHarness r (rate);
        EXPECT_EQ (r.start (10), starts) << rate;
        if (starts)
            EXPECT_FALSE (r.start (10)) << "busy";
    }

    RecorderHarness noInput (48000.0, 0);
    EXPECT_FALSE (noInput.start (10));

    // A manager that was never set up has no current device. The start is refused for that, so the
    // null callbacks are not needed.
    juce::AudioDeviceManager noDevice;
    juce::ThreadPool pool { juce::ThreadPoolOptions{}.withNumberOfThreads (1) };
    StandaloneReferenceRecorder recorder (pool);
    EXPECT_FALSE (recorder.start (noDevice, 10, nullptr, nullptr));
}
} // namespace
} // namespace qorm
