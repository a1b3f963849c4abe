/*
 * Checks that answers which come late, out of turn or after the session is gone cannot disturb a
 * reference recording. The harness sends page commands into a ReferenceRecordingSession; each
 * accepted start asks for an input, and the test holds that request's two callbacks until it
 * chooses to answer. Once a request is answered with the manual device's manager, fed blocks reach
 * the recorder, and its progress and result come back only while messages are pumped, so the order
 * is start, ready, feed, pump. The last test leaves the harness and drives the real input provider
 * against a processor.
 */
#include "editor/ReferenceInput.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/ManualAudioDevice.h"
#include "workspace/ReferenceRecordingSession.h"

#include <gtest/gtest.h>

#include <memory>

namespace qorm
{
namespace
{
using test::json;
using test::objectOf;
using test::oneLine;

constexpr const char* sessionChanged = "This session changed. Record your reference again.";

// A session with a page that emits into a list and an input provider that keeps the
// callbacks it was handed, for the test to answer when it likes; the microphone is a
// manual device.
struct CallbackHarness
{
    // One entry per accepted start, in order, so inputs[0] belongs to the first request and
    // inputs[1] to the one after it.
    struct InputRequest
    {
        std::function<bool()> stillCurrent;
        ReferenceRecordingSession::InputReady ready;
    };

    // The session reads this through a callback at the moment it needs it, so assigning a changed
    // state after a start is how a test lets the page move on.
    juce::var state = json (R"({"documentId": "doc-1", "presentationId": "p-1", "nativeReferenceRecording": true,
                               "account": {"signedIn": true, "username": "ana", "id": "acc-1"},
                               "clone": {"uploadGeneration": 3, "referenceMaxSeconds": 10}, "clip": {"id": "clip-1"}})");
    std::vector<juce::var> emitted;
    std::vector<InputRequest> inputs;
    std::vector<bool> flags;
    int stored = 0;
    // Declared before the session, so it is destroyed after it and the recorder never outlives its
    // device.
    test::ManualAudioSetup audio { 48000.0 };
    // Held by pointer so that a test can destroy the session while the lists, the device and the
    // kept callbacks live on.
    std::unique_ptr<ReferenceRecordingSession> session = std::make_unique<ReferenceRecordingSession>();

    juce::String start()
    {
        const auto id = juce::Uuid().toDashedString();
        send ("start", id);
        return id;
    }

    void send (const juce::String& action, const juce::String& id)
    {
        // The callbacks capture this harness, so it must stay where it is while the session or a
        // kept request can still call them.
        session->receive (objectOf ({ { "action", action }, { "requestId", id } }),
                          [this] { return state; },
                          [this] (std::function<bool()> stillCurrent, ReferenceRecordingSession::InputReady ready)
                          {
                              inputs.push_back ({ std::move (stillCurrent), std::move (ready) });
                          },
                          [this] (bool on) { flags.push_back (on); },
                          [this] (const juce::var& payload) { emitted.push_back (payload); },
                          [this] (juce::MemoryBlock) { return juce::String ("token-") + juce::String (++stored); });
    }

    // Pushes a constant 0.25, which makes the expected level exact. For 0.5 seconds n starts at
    // 24000 samples and falls by one block a turn; the last block is cut to what remains.
    void feed (double seconds)
    {
        float block[test::ManualAudioDevice::blockSize];
        std::fill (std::begin (block), std::end (block), 0.25f);
        const float* channels[] = { block };
        for (int n = (int) (seconds * 48000.0); n > 0; n -= test::ManualAudioDevice::blockSize)
            audio.device().process (channels, std::min (n, test::ManualAudioDevice::blockSize));
    }
};

TEST (RecordingCallbacks, OnlyTheRestartedRecordingStarts)
{
    CallbackHarness h;
    const auto first = h.start();
    h.send ("abort", first);
    const auto second = h.start();
    ASSERT_EQ (h.inputs.size(), 2u);
    // Drops what the abort reported, so an empty list below means that the stale answer produced
    // nothing.
    h.emitted.clear();

    EXPECT_FALSE (h.inputs[0].stillCurrent());
    EXPECT_TRUE (h.inputs[1].stillCurrent());
    // The stale answer is a success with a usable device, so only its belonging to the aborted
    // request can keep the recorder idle.
    h.inputs[0].ready (juce::Result::ok(), &h.audio.manager);
    EXPECT_TRUE (h.emitted.empty());
    EXPECT_FALSE (h.session->getRecorder().isBusy());

    h.inputs[1].ready (juce::Result::ok(), &h.audio.manager);
    ASSERT_EQ (h.emitted.size(), 1u);
    EXPECT_EQ (h.emitted[0]["requestId"].toString(), second);
    EXPECT_EQ (h.emitted[0]["phase"].toString(), "recording");
    EXPECT_TRUE (h.session->getRecorder().isBusy());

    // The old request's answer, even a failure, changes nothing now.
    h.inputs[0].ready (juce::Result::fail ("late"), nullptr);
    EXPECT_EQ (h.emitted.size(), 1u);
    EXPECT_TRUE (h.session->isRecording());

    // A page whose state moved on is told so by the check the provider asks.
    h.state = test::withMember (h.state, "clip", json (R"({"id": "clip-2"})"));
    EXPECT_FALSE (h.inputs[1].stillCurrent());
}

TEST (RecordingCallbacks, TheRecorderReportsThroughTheCurrentRequestOnly)
{
    CallbackHarness h;
    const auto id = h.start();
    h.inputs[0].ready (juce::Result::ok(), &h.audio.manager);
    h.feed (0.5);
    // The first entry is the report sent when the input was accepted; the second is the first one
    // to come from the recorder through the message loop.
    ASSERT_TRUE (test::pumpMessagesUntil ([&h] { return h.emitted.size() >= 2; }));
    EXPECT_EQ (h.emitted[1]["requestId"].toString(), id);
    EXPECT_GT ((double) h.emitted[1]["seconds"], 0.0);
    EXPECT_NEAR ((double) h.emitted[1]["level"], 0.25, 1.0e-6);

    h.send ("stop", id);
    // The stop only begins the finishing. The WAV is stored and its token emitted later, so the
    // test waits for the token and not just for one more report.
    ASSERT_TRUE (test::pumpMessagesUntil ([&h] { return h.emitted.back().hasProperty ("token"); }, 10000));
    EXPECT_EQ (h.emitted.back()["token"].toString(), "token-1");
    EXPECT_EQ (h.flags, (std::vector<bool> { true, false }));

    // Callbacks of that finished request stay silent for the next one.
    const auto old = h.session->getGeneration();
    h.start();
    h.inputs[1].ready (juce::Result::ok(), &h.audio.manager);
    const auto count = h.emitted.size();
    h.session->makeProgressCallback (old) (1.0, 0.5f, false, {});
    // No error and 100 bytes would count as a good recording; stored staying at 1 shows that the
    // bytes were dropped before the store.
    h.session->makeFinishedCallback (old) ({}, juce::MemoryBlock (100));
    EXPECT_EQ (h.emitted.size(), count);
    EXPECT_EQ (h.stored, 1);
    EXPECT_TRUE (h.session->isRecording());
}

TEST (RecordingCallbacks, AClosedViewIgnoresLateCallbacks)
{
    CallbackHarness h;
    h.start();
    h.inputs[0].ready (juce::Result::ok(), &h.audio.manager);
    // The callbacks are made for the current generation while the session exists, so nothing but
    // its destruction can silence them later.
    const auto generation = h.session->getGeneration();
    auto progress = h.session->makeProgressCallback (generation);
    auto finished = h.session->makeFinishedCallback (generation);
    h.emitted.clear();

    h.session.reset();
    // The device keeps running after its listener is gone. Feeding and pumping here would expose a
    // recorder still attached to it, or a message already on its way.
    h.feed (0.5);
    test::pumpMessagesFor (250);
    progress (1.0, 0.5f, false, {});
    finished ({}, juce::MemoryBlock (100));
    h.inputs[0].ready (juce::Result::ok(), &h.audio.manager);
    EXPECT_FALSE (h.inputs[0].stillCurrent());
    EXPECT_TRUE (h.emitted.empty());
    EXPECT_EQ (h.stored, 0);
}

TEST (RecordingCallbacks, ASignOutOrAnotherDocumentFailsTheRecordingAtTheNextReport)
{
    // Each value is JSON text, which is why the document id carries its own quotes inside the raw
    // string.
    const std::pair<const char*, const char*> changes[] = {
        { "account", R"({"signedIn": false, "username": "", "id": ""})" },
        { "documentId", R"("doc-2")" },
    };
    for (const auto& [key, value] : changes)
    {
        SCOPED_TRACE (key);
        CallbackHarness h;
        const auto id = h.start();
        h.inputs[0].ready (juce::Result::ok(), &h.audio.manager);
        // The state changes after the recording has begun. Nothing notices until the recorder's
        // next report, which then becomes the error instead of progress.
        h.state = test::withMember (h.state, key, json (value));
        h.feed (0.3);
        ASSERT_TRUE (test::pumpMessagesUntil ([&h] { return h.emitted.size() >= 2; }));
        EXPECT_EQ (oneLine (h.emitted[1]), oneLine (objectOf ({ { "requestId", id }, { "error", sessionChanged } })));
        EXPECT_FALSE (h.session->isRecording());
        EXPECT_FALSE (h.session->getRecorder().isBusy());
        EXPECT_EQ (h.flags, (std::vector<bool> { true, false }));
        // Time for further reports, which would show up as a third entry if the failed recording
        // still ran.
        test::pumpMessagesFor (150);
        EXPECT_EQ (h.emitted.size(), 2u) << "one report of the failure";
    }
}

// The editor's input provider, on getQORM's processor without an audio device.
TEST (RecordingCallbacksInput, BusyWorkRefusesAtOnceOtherwiseAuditionsStopAndTheInputIsAsked)
{
    const auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    processor->prepareToPlay (44100.0, 512);
    const auto playing = [&processor] { return (bool) processor->getPlayState()["playing"]; };

    // The count tells an answer with an empty error apart from no answer at all.
    struct Answer
    {
        int calls = 0;
        juce::String error;
        juce::AudioDeviceManager* manager = nullptr;
    };
    // The returned callback refers to the Answer, which must therefore outlive any late call.
    const auto answerInto = [] (Answer& answer)
    {
        return [&answer] (juce::Result result, juce::AudioDeviceManager* manager)
        {
            ++answer.calls;
            answer.error = result.getErrorMessage();
            answer.manager = manager;
        };
    };

    // 308700 samples at 44100 Hz are 7 seconds of audition, started so that both outcomes can be
    // told by whether it still plays.
    ASSERT_TRUE (processor->playCloneReference (test::constantBuffer (1, 308700, 0.1f), 44100.0));
    ASSERT_TRUE (playing());

    Answer refused;
    provideStandaloneReferenceInput (*processor, true, [] { return true; }, answerInto (refused));
    EXPECT_EQ (refused.calls, 1) << "answered before it returns";
    EXPECT_EQ (refused.error, "Finish the current task before recording a reference.");
    EXPECT_EQ (refused.manager, nullptr);
    EXPECT_TRUE (playing()) << "a refusal stops nothing";

    Answer asked;
    // Not busy and still wanted: the audition stops before the call returns, while the answer
    // needs the message loop.
    provideStandaloneReferenceInput (*processor, false, [] { return true; }, answerInto (asked));
    EXPECT_FALSE (playing());
    EXPECT_EQ (asked.calls, 0) << "the input answers later";
    ASSERT_TRUE (test::pumpMessagesUntil ([&asked] { return asked.calls > 0; }));
    EXPECT_EQ (asked.error, noMicrophoneMessage) << "no device here";
    EXPECT_EQ (asked.manager, nullptr);

    // A recording no longer wanted gets no answer.
    Answer dropped;
    provideStandaloneReferenceInput (*processor, false, [] { return false; }, answerInto (dropped));
    test::pumpMessagesFor (100);
    EXPECT_EQ (dropped.calls, 0);
}
} // namespace
} // namespace qorm
