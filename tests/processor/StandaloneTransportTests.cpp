/*
 * Drives a standalone processor's transport and checks where playback starts, what a seek moves
 * and which states refuse a start; the later tests cover limits and gestures of the blend and the
 * master volume. The transport keeps two values apart: the timeline position, which processed
 * blocks move on, and the cue, from which a later start may begin. Seeks take seconds and
 * positions are read in samples, so at 48000 Hz a seek to 0.1 shows up as 4800.
 */
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor;
using test::PluginHost;
constexpr double rate = 48000.0;

juce::AudioBuffer<float> constant (int length, float value)
{
    juce::AudioBuffer<float> buffer (2, length);
    test::fill (buffer, value);
    return buffer;
}

// The wrapper type matters: instances of the other types tried below refuse to start the timeline
// at all.
struct Transport : PluginHost
{
    Transport() : PluginHost (Wrapper::wrapperType_Standalone, 48000.0, 512) {}
    AudioPluginAudioProcessor& p() { return *processor; }
    bool playing() { return processor->isAuditionPlaying(); }
};

TEST (StandaloneTransport, AStartBeginsAtTheCueOrCarriesOnFromThePlayPosition)
{
    // The three possible starts have different values, so the result shows which one was used:
    // 4800 is the cue, 9600 the position left by playback, and 24000 the cue sought at 0.5
    // seconds.
    const struct
    {
        const char* what;
        bool follows, seekWhilePlaying, fromCurrentPosition;
        int64_t expectedStart;
    } cases[] = {
        { "the cue following playback, none pending: where playback stood", true, false, false, 9600 },
        { "the cue not following: the cue", false, false, false, 4800 },
        { "a cue sought while playing: the sought cue", true, true, false, 24000 },
        { "from the current position: the cue is passed over", false, false, true, 9600 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Transport t;
        ASSERT_TRUE (t.p().setPlayPosition (0.1));   // play position and cue at 4800
        EXPECT_EQ (t.p().getTimelinePosition(), 4800);
        ASSERT_TRUE (t.p().setCueFollowsPlayback (c.follows));
        // A seek during playback leaves a pending cue. Stopping with setTimelinePlaying (false)
        // keeps it for the next start, whereas stopPlayback() drops it.
        if (c.seekWhilePlaying)
        {
            ASSERT_TRUE (t.p().setTimelinePlaying (true));
            ASSERT_TRUE (t.p().seekTimeline (0.5));
            ASSERT_TRUE (t.p().setTimelinePlaying (false));
        }
        // Moves the position alone and leaves the cue at 4800, so the two differ when the start
        // has to choose between them.
        t.p().setTimelinePosition (9600);   // where a stopped playback left the position
        ASSERT_TRUE (t.p().setTimelinePlaying (true, c.fromCurrentPosition));
        EXPECT_EQ (t.p().getTimelinePosition(), c.expectedStart);
        EXPECT_TRUE (t.playing());
    }
}

TEST (StandaloneTransport, SeekingWhilePlayingMovesOnlyTheCue)
{
    Transport t;
    ASSERT_TRUE (t.p().setPlayPosition (0.0));
    ASSERT_TRUE (t.p().setTimelinePlaying (true));
    // Two blocks of 512 samples bring the position to 1024, away from both the start and the cue
    // that is sought next.
    t.block (0, 0.0f, 512, false);
    t.block (0, 0.0f, 512, false);
    ASSERT_EQ (t.p().getTimelinePosition(), 1024);

    ASSERT_TRUE (t.p().seekTimeline (2.0));
    EXPECT_TRUE (t.playing());
    EXPECT_EQ (t.p().getTimelinePosition(), 1024);
    EXPECT_EQ (t.p().getTimelineCuePosition(), 96000);
    t.block (0, 0.0f, 512, false);
    EXPECT_EQ (t.p().getTimelinePosition(), 1536) << "playback carries on where it was";

    // The stop and new start bring in the cue: 2.0 seconds at 48000 Hz is 96000, not the 1536 that
    // playback had reached.
    ASSERT_TRUE (t.p().setTimelinePlaying (false));
    ASSERT_TRUE (t.p().setTimelinePlaying (true));
    EXPECT_EQ (t.p().getTimelinePosition(), 96000) << "the next start uses the sought cue";
}

TEST (StandaloneTransport, SeekTimesAreLimitedAndNonFiniteOnesRefused)
{
    const struct
    {
        double seconds;
        bool accepted;
        // Accepted times are limited to between 0 and 1.0e7 seconds. 2.0e7 therefore ends at
        // 480000000000 samples, far beyond 32 bits, which is why positions are int64_t.
        int64_t expected;
    } cases[] = {
        { -3.0, true, 0 },
        { 1.5, true, 72000 },
        { 2.0e7, true, (int64_t) (1.0e7 * rate) },
        { std::nan (""), false, 4800 },
        { INFINITY, false, 4800 },
    };
    for (const bool playing : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.seconds) + (playing ? " while playing" : " while stopped"));
            Transport t;
            ASSERT_TRUE (t.p().setPlayPosition (0.1));
            if (playing)
                ASSERT_TRUE (t.p().setTimelinePlaying (true));
            EXPECT_EQ (t.p().seekTimeline (c.seconds), c.accepted);
            EXPECT_EQ (t.p().getTimelineCuePosition(), c.expected);
            // An accepted seek moves the position only while stopped. For 1.5 seconds the cue
            // becomes 72000 either way, but the position is 72000 when stopped and still 4800 when
            // playing. A refused time leaves both at 4800.
            EXPECT_EQ (t.p().getTimelinePosition(), playing || ! c.accepted ? 4800 : c.expected);
        }
}

TEST (StandaloneTransport, OnlyStandaloneInstancesStartAndAClipInstanceStaysInsideItsClip)
{
    for (const auto wrapper : { Wrapper::wrapperType_VST3, Wrapper::wrapperType_Undefined })
    {
        PluginHost host (wrapper, rate, 512);
        auto& p = *host.processor;
        // Both a take and a result are loaded, and 0.05 seconds lies inside them, so the refusals
        // below can't come from having nothing to play.
        ASSERT_TRUE (p.setCapturedAudio (constant (4800, 0.5f)));
        p.setProcessedAudio (constant (4800, 0.25f));
        EXPECT_FALSE (p.setTimelinePlaying (true)) << wrapper;
        EXPECT_FALSE (p.isAuditionPlaying());
        EXPECT_FALSE (p.setPlayPosition (0.05));
        EXPECT_FALSE (p.seekTimeline (0.05));
        EXPECT_FALSE (p.setCueFollowsPlayback (false));
    }

    // The last argument makes this a clip's instance. Its audio is 4800 samples long, so 10
    // seconds, or 480000 samples, is cut back to 4800.
    PluginHost clip (Wrapper::wrapperType_Standalone, rate, 512, true);
    auto& p = *clip.processor;
    ASSERT_TRUE (p.setCapturedAudio (constant (4800, 0.5f)));
    ASSERT_TRUE (p.setPlayPosition (10.0));
    EXPECT_EQ (p.getTimelinePosition(), 4800) << "limited to the clip's length";
    ASSERT_TRUE (p.setTimelinePlaying (true));
    EXPECT_EQ (p.getTimelinePosition(), 0) << "a start at the clip's end starts it again";
}

TEST (StandaloneTransport, GuardStatesHoldTheTimelineUntilTheyClear)
{
    struct Guard
    {
        const char* what;
        std::function<void (AudioPluginAudioProcessor&)> raise, clear;
    };
    // Shared by reference between the first guard's two functions: raise stores the number of its
    // request and clear hands it back. It must outlive the list of guards.
    uint64_t generation = 0;
    const std::vector<Guard> guards = {
        { "a take start asked for", [&] (auto& p) { generation = p.beginTakeStartRequest(); },
          [&] (auto& p) { EXPECT_TRUE (p.finishTakeStartRequest (generation)); } },
        { "the reference recorder holding the microphone", [] (auto& p) { p.setReferenceRecordingLock (true); },
          [] (auto& p) { p.setReferenceRecordingLock (false); } },
        { "a take being captured", [] (auto& p) { p.enableRecording (true, false); },
          [] (auto& p) { p.enableRecording (false, false); } },
    };
    // Each guard gets its own transport. The start that succeeds after clear() shows that the
    // guard alone caused the refusals before it.
    for (const auto& g : guards)
    {
        SCOPED_TRACE (g.what);
        Transport t;
        g.raise (t.p());
        EXPECT_FALSE (t.p().canPlayTimeline (false));
        EXPECT_FALSE (t.p().setTimelinePlaying (true));
        EXPECT_FALSE (t.p().setPlayPosition (1.0));
        EXPECT_FALSE (t.p().seekTimeline (1.0));
        EXPECT_FALSE (t.playing());
        g.clear (t.p());
        EXPECT_TRUE (t.p().canPlayTimeline (true));
        EXPECT_TRUE (t.p().setTimelinePlaying (true));
    }
}

// Every request has its own number, and finishing works only with the number of the request that
// is pending. An answer that arrives after its request was dropped therefore can't end a newer
// one.
TEST (StandaloneTransport, ADroppedTakeStartIsNotFinishedByItsLateAnswer)
{
    Transport t;
    const auto first = t.p().beginTakeStartRequest();
    t.p().dropTakeStartRequest();
    EXPECT_FALSE (t.p().isTakeStartPending());
    const auto second = t.p().beginTakeStartRequest();
    EXPECT_FALSE (t.p().finishTakeStartRequest (first));
    EXPECT_TRUE (t.p().isTakeStartPending()) << "the stale answer leaves the new request pending";
    EXPECT_TRUE (t.p().finishTakeStartRequest (second));
    EXPECT_FALSE (t.p().isTakeStartPending());
}

// After stopPlayback() the position is -1, meaning none. The next start is at 0, neither at the
// 24000 set first nor at the 48000 sought during playback.
TEST (StandaloneTransport, StopForgetsThePositionAndAPendingCue)
{
    Transport t;
    ASSERT_TRUE (t.p().setPlayPosition (0.5));
    ASSERT_TRUE (t.p().setTimelinePlaying (true));
    ASSERT_TRUE (t.p().seekTimeline (1.0));
    t.p().stopPlayback();
    EXPECT_FALSE (t.playing());
    EXPECT_EQ (t.p().getTimelinePosition(), -1);
    ASSERT_TRUE (t.p().setTimelinePlaying (true));
    EXPECT_EQ (t.p().getTimelinePosition(), 0) << "the cue that was pending went with the stop";
}

// Records the host gestures on one parameter.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // The log registers itself and removes itself again, so the parameter must outlive it. In the
    // test it is declared after the Transport and is therefore destroyed first.
    explicit GestureLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureLog() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // A gesture's start is written as an opening bracket and its end as a closing one, so "()" is
    // one complete gesture and "(" one still open.
    void parameterGestureChanged (int, bool starting) override { events += starting ? "(" : ")"; }
    juce::AudioProcessorParameter& parameter;
    juce::String events;
};

TEST (StandaloneTransport, BlendChangesWrapThemselvesInAGestureUnlessOneIsOpen)
{
    Transport t;
    auto& blend = *t.p().getParameterState().getParameter ("blend");
    GestureLog log (blend);

    // No gesture is open here, so the call has to open and close one of its own around the change.
    t.p().setBlendParameter (0.4f);
    EXPECT_EQ (log.events, "()");
    EXPECT_FLOAT_EQ (blend.getValue(), 0.4f);
    EXPECT_FALSE (t.p().isBlendGestureOpen());

    log.events.clear();
    t.p().beginBlendGesture();
    // 1.7 is limited to 1.0, and the NaN after it changes nothing, so the blend still reads 1.0.
    t.p().setBlendParameter (1.7f);
    t.p().setBlendParameter (std::nanf (""));
    EXPECT_EQ (log.events, "(") << "the open gesture stays open";
    EXPECT_FLOAT_EQ (blend.getValue(), 1.0f);
    EXPECT_TRUE (t.p().isBlendGestureOpen());
    t.p().endBlendGesture();
    // The second end finds no open gesture and must do nothing; otherwise the log would read
    // "())".
    t.p().endBlendGesture();
    EXPECT_EQ (log.events, "()");

    // Showing the original sets the blend to 0 and raises the revision by exactly one.
    const auto revision = t.p().getBlendRevision();
    t.p().showOriginal (true);
    EXPECT_FLOAT_EQ (blend.getValue(), 0.0f);
    EXPECT_EQ (t.p().getBlendRevision(), revision + 1);
}

TEST (StandaloneTransport, TheBlendListenerKeepsTheAudioCopyInRange)
{
    Transport t;
    t.p().setProcessedAudio (constant (512, 0.5f));   // the playback blend reads 0 without a result
    const struct
    {
        float value, stored;
        bool original;
    } cases[] = { { 1.7f, 1.0f, false }, { -0.2f, 0.0f, true }, { 0.0f, 0.0f, true }, { 0.6f, 0.6f, false } };
    for (const auto& c : cases)
    {
        // The listener is called directly, past the parameter's own limits, so values outside the
        // range and NaN reach it as they are.
        t.p().parameterChanged ("blend", c.value);
        EXPECT_FLOAT_EQ (t.p().getPlaybackBlend(), c.original ? 0.0f : c.stored) << c.value;
        EXPECT_EQ (t.p().isOriginalShown(), c.original) << c.value;
    }
    // 0.6 comes from the last row of the table, so this check depends on the order of the rows.
    t.p().parameterChanged ("blend", std::nanf (""));
    EXPECT_FLOAT_EQ (t.p().getPlaybackBlend(), 0.6f) << "a NaN keeps the last usable blend";
}

TEST (StandaloneTransport, MasterVolumeIsLimitedAndNonFiniteValuesIgnored)
{
    Transport t;
    const struct
    {
        float value, stored;
    } cases[] = { { 1.5f, 1.0f }, { -0.5f, 0.0f }, { 0.4f, 0.4f }, { std::nanf (""), 0.4f }, { INFINITY, 0.4f } };
    // All rows use one transport and their order matters: NaN and infinity are expected to keep
    // the 0.4 set just before them. Infinity is ignored, not limited to 1 as 1.5 is.
    for (const auto& c : cases)
    {
        t.p().setMasterVolume (c.value);
        EXPECT_FLOAT_EQ (t.p().getMasterVolume(), c.stored) << c.value;
    }
}
} // namespace
} // namespace qorm
