/*
 * Checks how a page hears a section of its prepared reference before using it. Most cases prepare
 * a WAV through the transfer session, send a play or stop message, and compare the states sent
 * back with what a fake player was given. The session empties the page after preparing, so state
 * counts start at zero from there. The last case swaps the fake for a real processor and runs its
 * audio blocks on a second thread, with the message thread meeting it halfway to read the
 * position.
 */
#include "editor/ReferenceAudition.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/workspace/ReferenceTransferSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace qorm
{
namespace
{
using test::json;
using test::memberNames;

// The rows of the first test keep these two texts apart. A length of 20.000022 s gets
// withinRecording even in a 25 s recording, while 20.5 s gets validSection, so the second text
// does not simply mean that the recording is too short.
constexpr const char* validSection = "Choose a valid section before previewing it.";
constexpr const char* withinRecording = "Choose a section within this recording.";
constexpr const char* stopCapture = "Stop capture and try previewing this section again.";

// An audition player that plays what it is given until stopped; the test moves its position.
struct FakeAudition
{
    bool refuses = false;
    std::optional<juce::AudioBuffer<float>> played;
    double rate = 0.0;
    bool playing = false;
    double position = 0.0;
    juce::String key = "clone-reference";
    int stops = 0;

    // The callbacks hold this object's address, so it must not be copied or moved once attached.
    // They read its fields when called, which lets a test change the key, position or refusal
    // afterwards.
    void attach (PluginWorkspaceComponent& view)
    {
        view.playReference = [this] (juce::AudioBuffer<float> section, double sampleRate)
        {
            // Refusing leaves before anything is stored, so played stays empty and a test can tell
            // a refusal from a section that started.
            if (refuses)
                return false;
            played = std::move (section);
            rate = sampleRate;
            playing = true;
            position = 0.0;
            return true;
        };
        view.stopReference = [this]
        {
            // The position is left where it was, so a state sent after a stop can still carry the
            // last position the test set.
            ++stops;
            playing = false;
        };
        view.readAuditionStatus = [this] { return test::objectOf ({ { "id", key }, { "playing", playing }, { "positionSeconds", position } }); };
    }
};

// A session with the fake player attached and one reference already prepared. The player is
// attached before the transfer starts, and preparedId is the request id that later preview
// messages must carry.
struct PreviewSession : test::ReferenceTransferSession
{
    FakeAudition audition;
    juce::String preparedId;

    explicit PreviewSession (const juce::AudioBuffer<float>& reference)
    {
        audition.attach (*view);
        preparedId = prepare (test::wavBytes (reference, 44100.0));
    }

    // Both values are passed on as they are, so a test can send text, or a void value to act as a
    // missing number.
    juce::var play (const juce::var& start, const juce::var& seconds)
    {
        return previewRequest ("play", { { "start", start }, { "seconds", seconds } });
    }

    juce::var previewRequest (const juce::String& action, std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        return request (preparedId, action, fields);
    }

    void preview (const juce::var& message)
    {
        // This checks that the page call itself completes, which it must do even for a request
        // that is ignored. Whether a state went out is a separate question for states().
        EXPECT_TRUE (page->call ("qormWorkspaceReferencePreview", { message }).has_value()) << "answered at once";
    }

    // Holds what was sent since the page was last cleared, oldest first, and checks on the way
    // that each event used the form meant for a visible page.
    std::vector<juce::var> states() const
    {
        std::vector<juce::var> payloads;
        for (const auto& event : page->eventsNamed ("qormWorkspaceReferencePreviewState"))
        {
            EXPECT_EQ (event.form, test::WorkspacePageDouble::Form::visibleOnly);
            payloads.push_back (event.payload);
        }
        return payloads;
    }
};

TEST (ReferencePreview, SectionsPlayOnlyWithinTheRecording)
{
    const auto sevenSeconds = test::toneAudio (1, 7.0, 44100.0);
    const auto longer = test::toneAudio (1, 25.0, 44100.0);
    ASSERT_EQ (sevenSeconds.getNumSamples(), 308700);

    struct Row
    {
        const char* what;
        // A reference to one of the two buffers above, which therefore have to outlive the table;
        // this avoids copying up to 25 s of audio per row.
        const juce::AudioBuffer<float>& reference;
        juce::var start, seconds;
        const char* error;                // nullptr: plays
        // The expected section in samples at 44100 Hz, read only for rows that play. For 20 s from
        // 2.5 s that is first 110250 and count 882000.
        int first = 0, count = 0;
        bool refuses = false;
    };
    // Several rows sit on a rounding edge. 6.999989 s is 308699.51 samples and rounds to the full
    // 308700, while 6.99998 s is 308699.12 and rounds to 308699, one short of 7 s. Starting at
    // sample 1 makes 7 s end at 308701, one past the recording. From 18 s, 793800 + 308700 is
    // exactly the 1102500 samples of the longer recording, so that row still plays.
    const Row rows[] = {
        { "all 7 s from 0", sevenSeconds, 0, 7, nullptr, 0, 308700 },
        { "6.999989 s round to 7", sevenSeconds, 0.0, 6.999989, nullptr, 0, 308700 },
        { "6.99998 s round to one sample short", sevenSeconds, 0.0, 6.99998, withinRecording },
        { "6.9999 s", sevenSeconds, 0.0, 6.9999, validSection },
        { "7 s from the second sample", sevenSeconds, 1.0 / 44100.0, 7.0, withinRecording },
        { "20 s in the middle", longer, 2.5, 20, nullptr, 110250, 882000 },
        { "20.000022 s round to one sample long", longer, 0.0, 20.000022, withinRecording },
        { "20.5 s", longer, 0.0, 20.5, validSection },
        { "beyond the end", longer, 18.0, 7.5, withinRecording },
        { "ending at the end", longer, 18.0, 7.0, nullptr, 793800, 308700 },
        { "starting after the end", longer, 25.5, 7.0, validSection },
        { "a negative start", longer, -0.5, 7.0, validSection },
        { "no start", longer, juce::var(), 7.0, validSection },
        { "no length", longer, 1.0, juce::var(), validSection },
        { "numbers as text", longer, "1", "7", nullptr, 44100, 308700 },
        { "refused by the player", longer, 0.0, 7.0, stopCapture, 0, 0, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        PreviewSession s (row.reference);
        s.audition.refuses = row.refuses;
        s.preview (s.play (row.start, row.seconds));

        const auto states = s.states();
        // A rejected section is answered with one state too, so the page is not left waiting;
        // compare the next test, where foreign requests get none.
        ASSERT_EQ (states.size(), 1u);
        EXPECT_EQ (memberNames (states[0]),
                   juce::StringArray ({ "requestId", "documentId", "presentationId", "playing", "position", "error" }));
        EXPECT_EQ (states[0]["requestId"].toString(), s.preparedId);
        EXPECT_EQ (states[0]["documentId"].toString(), s.lifecycle().documentId);
        EXPECT_EQ (states[0]["presentationId"].toString(), s.presentationId());
        if (row.error != nullptr)
        {
            EXPECT_EQ (states[0]["error"].toString(), row.error);
            EXPECT_FALSE ((bool) states[0]["playing"]);
            EXPECT_FALSE (s.audition.played.has_value());
            continue;
        }

        EXPECT_EQ (states[0]["error"].toString(), "");
        EXPECT_TRUE ((bool) states[0]["playing"]);
        ASSERT_TRUE (s.audition.played.has_value());
        EXPECT_EQ (s.audition.rate, 44100.0);
        const auto& played = *s.audition.played;
        ASSERT_EQ (played.getNumChannels(), 1);
        ASSERT_EQ (played.getNumSamples(), row.count);
        // Every 97th sample is compared to keep the loop short. The tolerance is one 16-bit step,
        // since the reference went through a 16-bit WAV on its way to the player.
        for (int i = 0; i < row.count; i += 97)
            ASSERT_NEAR (played.getSample (0, i), row.reference.getSample (0, row.first + i), 1.0f / 32768.0f) << i;
    }
}

TEST (ReferencePreview, OnlyRequestsOfThePreparedReferenceAreAnswered)
{
    struct Row
    {
        const char* what;
        std::function<juce::var (PreviewSession&)> request;
    };
    // A juce::var shares its object, so this changes the message in place and hands the same one
    // back.
    const auto set = [] (juce::var request, const char* key, const juce::var& value)
    {
        request.getDynamicObject()->setProperty (key, value);
        return request;
    };
    // Each row spoils one thing in a request that would otherwise play. The clip row changes the
    // state after preparing but keeps upload generation 4, so the clip id alone makes the
    // difference, and "Play" differs from the real action only in its capital letter.
    const Row rows[] = {
        { "another upload generation", [&] (PreviewSession& s) { return set (s.play (0, 7), "uploadGeneration", 5); } },
        { "no upload generation", [] (PreviewSession& s) { auto r = s.play (0, 7); r.getDynamicObject()->removeProperty ("uploadGeneration"); return r; } },
        { "another clip", [] (PreviewSession& s)
          {
              s.state = json (R"({"version": 1, "clip": {"id": "clip-2"}, "clone": {"uploadGeneration": 4}})");
              return s.play (0, 7);
          } },
        { "another request id", [&] (PreviewSession& s) { return set (s.play (0, 7), "requestId", juce::Uuid().toDashedString()); } },
        { "another document", [&] (PreviewSession& s) { return set (s.play (0, 7), "documentId", "doc-0"); } },
        { "an unknown action", [&] (PreviewSession& s) { return set (s.play (0, 7), "action", "Play"); } },
        { "a hidden view", [] (PreviewSession& s) { s.view->setVisible (false); return s.play (0, 7); } },
        { "no prepared reference", [] (PreviewSession& s) { s.view->resetReferencePreparation(); return s.play (0, 7); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        PreviewSession s (test::toneAudio (1, 8.0, 44100.0));
        s.preview (row.request (s));
        EXPECT_TRUE (s.states().empty());
        EXPECT_FALSE (s.audition.played.has_value());
    }
}

TEST (ReferencePreview, TheStateGoesOutWhenItsTextChanges)
{
    PreviewSession s (test::toneAudio (1, 8.0, 44100.0));
    // Preparing cleared the page, so this tick brings the first state. The running count from here
    // is 1 idle, 2 play, 3 and 4 the two moved positions, 5 the foreign item, 6 stop, 7 the error,
    // 8 the error gone, 9 playing again and 10 the second stop.
    s.tickAt (s.nowMs + 100.0);
    ASSERT_EQ (s.states().size(), 1u) << "the first state after preparing";
    EXPECT_FALSE ((bool) s.states()[0]["playing"]);
    for (int i = 0; i < 5; ++i)
        s.tickAt (s.nowMs + 100.0);
    EXPECT_EQ (s.states().size(), 1u) << "an idle timer sends nothing more";

    s.preview (s.play (0.5, 7.0));
    ASSERT_EQ (s.states().size(), 2u);
    EXPECT_TRUE ((bool) s.states()[1]["playing"]);
    s.audition.position = 0.1;
    s.tickAt (s.nowMs + 100.0);
    // The position is still 0.1 on this second tick, so it must add no state.
    s.tickAt (s.nowMs + 100.0);
    s.audition.position = 0.2;
    s.tickAt (s.nowMs + 100.0);
    ASSERT_EQ (s.states().size(), 4u) << "each moved position, once";
    EXPECT_DOUBLE_EQ ((double) s.states()[3]["position"], 0.2);

    // Another item of the player is not this preview.
    s.audition.key = "vocal-preview";
    s.tickAt (s.nowMs + 100.0);
    ASSERT_EQ (s.states().size(), 5u);
    EXPECT_FALSE ((bool) s.states()[4]["playing"]);
    EXPECT_EQ ((double) s.states()[4]["position"], 0.0);
    // Put back before the stop, so that the player's status belongs to this preview again.
    s.audition.key = "clone-reference";

    s.preview (s.previewRequest ("stop", {}));
    ASSERT_EQ (s.states().size(), 6u);
    EXPECT_FALSE ((bool) s.states()[5]["playing"]);
    EXPECT_GE (s.audition.stops, 1);

    // An error goes with one state only.
    s.preview (s.play (0.0, 30.0));
    // The first tick sends a state without the error, which is a changed text; the second finds
    // nothing new and stays silent.
    s.tickAt (s.nowMs + 100.0);
    s.tickAt (s.nowMs + 100.0);
    const auto states = s.states();
    ASSERT_EQ (states.size(), 8u);
    EXPECT_EQ (states[6]["error"].toString(), validSection);
    EXPECT_EQ (states[7]["error"].toString(), "");

    // "stop" needs no generation or clip of the state (a publish would drop the reference first).
    s.audition.playing = true;
    // Tells the page that playback is on, which is the ninth state, so the stop that follows has a
    // change to report.
    s.view->emitReferencePreviewState ({});
    s.state = json (R"({"version": 1, "clip": {"id": "clip-2"}})");
    s.preview (s.previewRequest ("stop", {}));
    EXPECT_FALSE (s.audition.playing);
    ASSERT_EQ (s.states().size(), 10u);
    EXPECT_FALSE ((bool) s.states().back()["playing"]);
}

TEST (ReferencePreview, ARecalledFileThatIsNoPreparedWavIsNoValidSection)
{
    struct Row
    {
        const char* what;
        int channels;
        double rate;
        int bits;
    };
    // Each row differs from 16-bit mono at 44100 Hz in at least one property. All files last 10 s,
    // so the 7 s section asked for below would fit and its length cannot be the reason for the
    // error.
    const Row rows[] = {
        { "48 kHz stereo", 2, 48000.0, 16 },
        { "48 kHz mono", 1, 48000.0, 16 },
        { "44100 Hz stereo", 2, 44100.0, 16 },
        { "24-bit mono at 44100 Hz", 1, 44100.0, 24 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        test::ReferenceTransferSession s;
        FakeAudition audition;
        audition.attach (*s.view);
        const auto id = s.recall (s.savedRecordOf (test::wavBytes (test::toneAudio (row.channels, 10.0, row.rate), row.rate, row.bits),
                                                   "saved.wav"));
        // The recall itself has to succeed, otherwise the error checked below could come from
        // having no reference at all.
        ASSERT_TRUE (s.answers().back().hasProperty ("done")) << s.errors().joinIntoString ("; ");
        s.page->clear();

        s.page->call ("qormWorkspaceReferencePreview",
                      { test::objectOf ({ { "requestId", id }, { "documentId", s.lifecycle().documentId },
                                          { "presentationId", s.presentationId() }, { "action", "play" },
                                          { "uploadGeneration", 4 }, { "start", 0 }, { "seconds", 7 } }) });
        const auto states = s.page->eventsNamed ("qormWorkspaceReferencePreviewState");
        ASSERT_EQ (states.size(), 1u);
        EXPECT_EQ (states[0].payload["error"].toString(), validSection);
        EXPECT_FALSE (audition.played.has_value());
    }
}
// The editor's wiring, a real processor: the section is resampled to the device's
// 48 kHz on the message thread, and the blocks that play it touch no heap.
TEST (ReferencePreview, ASectionPlaysThroughTheProcessorWithoutTheHeap)
{
    constexpr double deviceRate = 48000.0;
    constexpr int blockLength = 512;
    const auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    processor->prepareToPlay (deviceRate, blockLength);

    test::ReferenceTransferSession s;
    connectReferenceAudition (*s.view, *processor);
    const auto id = s.prepare (test::wavBytes (test::toneAudio (1, 25.0, 44100.0), 44100.0));
    s.page->call ("qormWorkspaceReferencePreview", { s.request (id, "play", { { "start", 2.5 }, { "seconds", 20.0 } }) });
    auto states = s.page->eventsNamed ("qormWorkspaceReferencePreviewState");
    ASSERT_EQ (states.size(), 1u);
    EXPECT_EQ (states[0].payload["error"].toString(), "");
    ASSERT_TRUE ((bool) states[0].payload["playing"]);

    // 20 s at 48 kHz and a little more, on a thread of its own.
    constexpr int blocks = (int) (20.5 * deviceRate) / blockLength;
    constexpr int halfway = blocks / 2;
    // These two are atomic because both threads use them while running. The plain counters below
    // are written by the audio thread and read after join, which orders the accesses.
    std::atomic<int> processed { 0 };
    std::atomic<bool> resume { false };
    size_t heapCalls = 0;
    int heard = 0, heardAfterTheEnd = 0;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockLength);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            // With 960 blocks done the thread waits here, so the play head stands still while the
            // message thread reads it.
            if (b == halfway)
                while (! resume.load())
                    std::this_thread::yield();
            buffer.clear();
            {
                // The count covers processBlock alone; the buffers made before the loop and the
                // waiting stay outside it.
                test::ScopedAllocationCount count;
                processor->processBlock (buffer, midi);
                heapCalls += count.allocations() + count.deallocations();
            }
            // A 220 Hz tone has a period of about 218 samples at 48 kHz, so a block of 512 holds
            // two full cycles and reaches its peak near 0.5, well over the threshold.
            const auto loud = buffer.getMagnitude (0, 0, blockLength) > 0.1f;
            heard += loud ? 1 : 0;
            // One block of slack is allowed after the 960000 samples of the section, so loud
            // blocks count against the test from b = 1877 on.
            heardAfterTheEnd += loud && b * blockLength > 20.0 * deviceRate + blockLength ? 1 : 0;
            processed.store (b + 1);
        }
    });

    // Halfway the page learns where the play head is.
    const bool reachedHalfway = test::pumpMessagesUntil ([&] { return processed.load() == halfway; }, 30000);
    if (reachedHalfway)
        s.tickAt (s.nowMs + 100.0);
    // Released even when the wait timed out, because join would otherwise hang. The assertion
    // comes after join for a like reason: leaving the test with a joinable thread would end the
    // whole process.
    resume.store (true);
    audio.join();
    ASSERT_TRUE (reachedHalfway);
    states = s.page->eventsNamed ("qormWorkspaceReferencePreviewState");
    ASSERT_EQ (states.size(), 2u);
    EXPECT_TRUE ((bool) states[1].payload["playing"]);
    // 960 * 512 / 48000 puts the play head at 10.24 s.
    EXPECT_NEAR ((double) states[1].payload["position"], halfway * blockLength / deviceRate, 0.05);

    EXPECT_EQ (heapCalls, 0u);
    EXPECT_GT (heard, (int) (19.5 * deviceRate) / blockLength) << "the whole section was heard";
    EXPECT_EQ (heardAfterTheEnd, 0);
    s.tickAt (s.nowMs + 100.0);
    EXPECT_FALSE ((bool) s.page->eventsNamed ("qormWorkspaceReferencePreviewState").back().payload["playing"]);
}
} // namespace
} // namespace qorm
