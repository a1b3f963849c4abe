#include "editor/ClassicPanels.h"
#include "tests/editor/StandInEditor.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;

// Made before the editor, which checks reachability as it opens.
struct TimerCounters
{
    std::atomic<int> checks { 0 };
    // Starts 10,000 seconds ahead of the real counter, so the first tick of a test lies far beyond
    // the thirty seconds that must pass after the refresh made at sign-in.
    double nowMs = juce::Time::getMillisecondCounterHiRes() + 1.0e7;
};

// A real editor against the account stand-in; reachability checks go to a probe that
// counts them and answers at once, and the timer reads the test's clock.
struct TimerFixture : TimerCounters, test::StandInEditor
{
    // Bases are constructed in the order they are listed, so the counter already exists when the
    // probe is called from within the construction of StandInEditor. Swapping the two bases would
    // let the probe touch a counter that is not there yet.
    explicit TimerFixture (Wrapper wrapper = Wrapper::wrapperType_VST3, bool signedIn = true)
        : StandInEditor (wrapper, signedIn, false, [this] (AudioPluginAudioProcessor& p)
          {
              p.setReachabilityProbe ([this] (std::function<void (bool)> done)
              {
                  ++checks;
                  done (true);
              });
          })
    {
        editor().setTimerClock ([this] { return nowMs; });
        test::pumpMessagesUntil ([this] { return processor().getServiceReachability().pending == 0; }, 3000);
        // Zeroed only after the checks made while opening have come back, so that a test counts
        // just what its own ticks cause.
        checks = 0;
    }

    juce::Button& muteToggle() { return editor().getTopPanel().getMuteToggle(); }

    // Ticks at the given time; true when the tick asked the service for the account.
    bool tickRefreshes (double atMs)
    {
        nowMs = atMs;
        const auto before = requestsTo ("/info");
        editor().timerCallback();
        return test::pumpMessagesUntil ([&] { return requestsTo ("/info") > before; }, 400);
    }
};

//==============================================================================
TEST (EditorKeys, TransportUndoAndHostComeBeforeTheLibraryView)
{
    using KP = juce::KeyPress;
    using M = juce::ModifierKeys;
    TimerFixture f;
    // False means the editor did not consume the key, so it can travel on to the host or the
    // library view. Only the plain letters H and J are consumed; with a modifier they pass like
    // any other key.
    const struct { const char* what; KP key; bool used; } cases[] = {
        { "Space goes to the host", KP (KP::spaceKey), false },
        { "H reloads the library", KP ('H'), true },
        { "J is kept from the page", KP ('J'), true },
        { "Shift+H is the view's", KP ('H', M::shiftModifier, 0), false },
        { "Ctrl+J is the view's", KP ('J', M::ctrlModifier, 0), false },
        { "Alt+H is the view's", KP ('H', M::altModifier, 0), false },
        { "any other key is the view's", KP ('K'), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (f.editor().keyPressed (c.key), c.used) << c.what;
}

//==============================================================================
TEST (EditorTimer, SignedOutATickTouchesNothingButTheNotice)
{
    TimerFixture f (Wrapper::wrapperType_VST3, false);
    // The notice runs on a clock of its own, apart from the timer's, so both have to be moved for
    // the notice to expire during the tick.
    double wallMs = 1.0e12;
    f.editor().setNoticeClock ([&wallMs] { return wallMs; });
    f.editor().showFileTooLongNotice ("This file is too long.");
    ASSERT_GT (f.editor().getFileTooLongDeadline(), 0.0);
    wallMs += 9000.0;
    // A blend of 0 would switch the mute toggle on in a signed-in tick, so a toggle that is still
    // off afterwards shows that the signed-out tick left it alone.
    f.processor().setBlendParameter (0.0f);
    f.muteToggle().setToggleState (false, juce::dontSendNotification);
    const auto before = f.requestsTo ("/info");
    EXPECT_FALSE (f.tickRefreshes (f.nowMs + 60000.0));
    EXPECT_DOUBLE_EQ (f.editor().getFileTooLongDeadline(), 0.0) << "the notice expired";
    EXPECT_FALSE (f.muteToggle().getToggleState());
    EXPECT_EQ (f.checks.load(), 0);
    EXPECT_EQ (f.requestsTo ("/info"), before);
}

TEST (EditorTimer, TheMuteToggleFollowsTheBlendWhateverItShowed)
{
    TimerFixture f;
    // The toggle is on exactly at blend 0. Each row sets what it showed before, so a row such as
    // 0.4 with the toggle on proves that the tick corrects it and does not merely leave it.
    const struct { float blend; bool shownBefore, shownAfter; } cases[] = {
        { 0.0f, false, true }, { 0.0f, true, true }, { 0.4f, true, false }, { 1.0f, false, false },
    };
    for (const auto& c : cases)
    {
        f.processor().setBlendParameter (c.blend);
        f.muteToggle().setToggleState (c.shownBefore, juce::dontSendNotification);
        f.editor().timerCallback();
        EXPECT_EQ (f.muteToggle().getToggleState(), c.shownAfter) << c.blend << " " << c.shownBefore;
    }
}

TEST (EditorTimer, WhileProcessingNeitherReachabilityNorTheAccountIsChecked)
{
    TimerFixture f;
    f.processor().getJobWorkerHost().cloudJobFlags().running = true;
    // Sixty seconds on, a refresh is overdue, so the running job alone holds it back.
    EXPECT_FALSE (f.tickRefreshes (f.nowMs + 60000.0));
    EXPECT_EQ (f.checks.load(), 0);

    f.processor().getJobWorkerHost().cloudJobFlags().running = false;
    // The helper left the clock at the time of the previous tick, so this one comes five seconds
    // after the blocked one. It refreshes at once because the blocked tick did not count as a
    // refresh.
    EXPECT_TRUE (f.tickRefreshes (f.nowMs + 5000.0)) << "the refresh that was due follows the job";
    EXPECT_EQ (f.checks.load(), 1);
}

TEST (EditorTimer, TheAccountIsRefreshedEveryThirtySecondsWhateverTheTick)
{
    TimerFixture f;
    ASSERT_TRUE (f.tickRefreshes (f.nowMs)) << "long after the sign-in's refresh";
    const auto refreshedAt = f.nowMs;
    // The times are offsets from the first refresh: 29,999 ms is still too early and 30,000 ms is
    // enough. The tick at 35,000 ms is only 5,000 ms after the second refresh, so it asks for
    // nothing.
    EXPECT_FALSE (f.tickRefreshes (refreshedAt + 5000.0));
    EXPECT_FALSE (f.tickRefreshes (refreshedAt + 29999.0));
    EXPECT_TRUE (f.tickRefreshes (refreshedAt + 30000.0));
    EXPECT_FALSE (f.tickRefreshes (refreshedAt + 35000.0)) << "counted from the last refresh";
    EXPECT_GE (f.checks.load(), 4) << "every idle tick checks reachability";
}

TEST (EditorTimer, ClickedTogglesResetButTheMuteToggleKeepsItsState)
{
    TimerFixture f;
    juce::ToggleButton other ("one-shot");
    for (auto* button : { static_cast<juce::Button*> (&other), &f.muteToggle() })
    {
        // Set without a notification, so the click handler runs once, through the direct call
        // below. The first button does not belong to the editor and stands for any one-shot
        // toggle.
        button->setToggleState (true, juce::dontSendNotification);
        f.editor().buttonClicked (button);
        EXPECT_EQ (button->getToggleState(), button == &f.muteToggle()) << button->getName();
    }
}

//==============================================================================
// The audio thread keeps capturing into a spooled take while the message thread arms
// the next one: the spool must only be finished once the audio thread has left it.
TEST (CallbackWiringThreads, ArmingFinishesThePreviousSpoolOnlyAfterTheAudioThreadLetGo)
{
    TimerFixture f;
    auto& p = f.processor();
    p.setProcessingLimits (juce::JSON::parse (R"({"schema_version":2,"max_recording_seconds":600})"));
    // A host's audio thread, stopped and joined on every way out of the test.
    struct AudioThread
    {
        AudioPluginAudioProcessor& p;
        test::FakePlayHead head;   // this thread's alone
        std::atomic<bool> running { true }, hostPlaying { false };
        std::atomic<int64_t> blocks { 0 };
        std::thread thread;

        // The thread is started in the body, when the play head and the flags it reads have been
        // initialised.
        explicit AudioThread (AudioPluginAudioProcessor& processor) : p (processor)
        {
            p.setPlayHead (&head);
            thread = std::thread ([this]
            {
                juce::AudioBuffer<float> buffer (2, 512);
                juce::MidiBuffer midi;
                // The position moves on even while the host is stopped; only the playing flag
                // tells the processor whether a take may run.
                int64_t at = 0;
                while (running.load())
                {
                    head.play (at, 44100.0, hostPlaying.load());
                    for (int c = 0; c < buffer.getNumChannels(); ++c)
                        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, buffer.getNumSamples());
                    p.processBlock (buffer, midi);
                    at += buffer.getNumSamples();
                    ++blocks;
                    // About real time: faster, the spool's writer could fall behind and end the take.
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                }
            });
        }

        ~AudioThread()
        {
            // The play head is taken away only after the join, since the thread uses it in every
            // round. This object is declared after the fixture and so destroyed before it, which
            // means the thread has ended while the processor still exists.
            running = false;
            thread.join();
            p.setPlayHead (nullptr);
        }
    } audio (p);

    for (int take = 0; take < 3; ++take)
    {
        // Once a whole block has run with the host stopped, no take can start.
        audio.hostPlaying = false;
        const auto stoppedAt = audio.blocks.load();
        // Two more blocks are needed, not one. The first to be counted may have read the playing
        // flag before it was cleared; the second began after that and saw the host stopped.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return audio.blocks.load() > stoppedAt + 1 && ! p.isCapturing(); }, 10000)) << take;
        ASSERT_TRUE (p.prepareTakeCapture()) << take;
        p.raiseCaptureRequest();
        f.editor().armCapture();
        EXPECT_TRUE (p.isCaptureArmed());
        EXPECT_EQ (f.editor().getRecordControls().getRecordButton().getCaption(), "Stop");

        audio.hostPlaying = true;
        // 8192 is sixteen blocks of 512 samples, so the take is well under way when the next
        // arming comes.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return p.isCapturing() && p.getRecordedLength() >= 8192; }, 10000))
            << take << " capturing " << p.isCapturing() << " length " << p.getRecordedLength() << " armed " << p.isCaptureArmed()
            << " notice " << p.getProcessingNotice();
        // Armed again while the spooled take is still being written.
        f.editor().armCapture();
        // Either state is right: the host is still playing, so the audio thread may turn the armed
        // request into a running take before this line looks.
        EXPECT_TRUE (p.isCaptureArmed() || p.isCapturing()) << take;
        EXPECT_FALSE (p.getProcessingNotice().contains ("could not save")) << p.getProcessingNotice();
    }
}
} // namespace
} // namespace qorm
