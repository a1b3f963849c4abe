/*
 * Checks how host transport state becomes a timeline snapshot, by two routes. ReaperTimeline
 * pulls: it is given a host application, and each getHostPlayPosition() call reads the fake host's
 * current fields or returns nothing. AAXExtensions is pushed to: play state and position arrive
 * through separate calls, and timeline().read() shows the combined result.
 */
#include "tests/processor/FakeReaper.h"
#include "tests/processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace qorm
{
namespace
{
using test::FakeReaper;

// Any other VST3 host: knows no REAPER interface.
struct OtherHost : Steinberg::FUnknown
{
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    // A constant will do, since the object lives on the test's stack and is not freed by its
    // count.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

TEST (ReaperTimeline, ReadsPlayOrCursorPositionInMicroseconds)
{
    FakeReaper host;
    auto p = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->getVST3ClientExtensions()->setIHostApplication (host.context());   // as the VST3 wrapper does
    auto& timeline = p->getReaperTimeline();

    struct Case { const char* what; int state; double play, cursor; bool playing; int64_t micros; };
    // The unused position differs from the expected one in each row, so reading the wrong function
    // shows up. Seconds become microseconds: 12.5 gives 12500000. State 5 has bit 1 set and counts
    // as playing; state 2 does not, yet still takes the play position.
    const Case cases[] = {
        { "stopped: edit cursor", 0, 99.0, 12.5, false, 12500000 },
        { "playing", 1, 3.0, 0.0, true, 3000000 },
        { "paused: play position, not playing", 2, 3.0, 7.0, false, 3000000 },
        { "recording", 5, 4.25, 0.0, true, 4250000 },
    };
    for (const auto& c : cases)
    {
        host.playState = c.state;
        host.playSeconds = c.play;
        host.cursorSeconds = c.cursor;
        const auto snapshot = timeline.getHostPlayPosition();
        ASSERT_TRUE (snapshot.has_value()) << c.what;
        EXPECT_EQ (snapshot->isPlaying, c.playing) << c.what;
        EXPECT_EQ (snapshot->timeInSamples, c.micros) << c.what;
        // Time is counted in microseconds, so the matching rate is one million per second.
        EXPECT_EQ (snapshot->sampleRate, 1000000.0);
        EXPECT_TRUE (snapshot->hasPosition);
        EXPECT_FALSE (snapshot->hasMusicalTime);
        EXPECT_TRUE (snapshot->transportKnown);
        EXPECT_GT (snapshot->publishedAtSeconds, 0.0);
    }

    // This would be 9000000000000 microseconds, which int64_t can hold, yet a position this far
    // out must give no snapshot.
    host.cursorSeconds = 9000000.0;
    host.playState = 0;
    EXPECT_FALSE (timeline.getHostPlayPosition().has_value());
    host.cursorSeconds = std::nan ("");
    EXPECT_FALSE (timeline.getHostPlayPosition().has_value());
    // A valid cursor again, so the missing project alone explains the last refusal.
    host.cursorSeconds = 1.0;
    host.hasProject = false;
    EXPECT_FALSE (timeline.getHostPlayPosition().has_value());
}

TEST (ReaperTimeline, AnswersOnlyOnTheMessageThread)
{
    FakeReaper host;
    ReaperTimeline timeline;
    timeline.setIHostApplication (host.context());
    ASSERT_TRUE (timeline.getHostPlayPosition().has_value());
    // Starts as true, so the final check also proves that the thread ran and stored its answer.
    // The join comes before the read, so the two threads don't race on it.
    bool answered = true;
    std::thread other ([&] { answered = timeline.getHostPlayPosition().has_value(); });
    other.join();
    EXPECT_FALSE (answered);
}

TEST (ReaperTimeline, OtherHostsOrAMissingFunctionGiveNothingAndReferencesAreReleased)
{
    OtherHost other;
    ReaperTimeline timeline;
    timeline.setIHostApplication (&other);
    EXPECT_FALSE (timeline.getHostPlayPosition().has_value());
    timeline.setIHostApplication (nullptr);
    EXPECT_FALSE (timeline.getHostPlayPosition().has_value());

    {
        FakeReaper partial;
        partial.offerPlayState = false;
        timeline.setIHostApplication (partial.context());
        EXPECT_FALSE (timeline.getHostPlayPosition().has_value());
        // The interface was handed out before the lookup failed, so its reference must already be
        // returned: the timeline outlives this host.
        EXPECT_EQ (partial.references, 0);
    }

    // Created after the partial host is gone, because that one's destructor clears the shared
    // static pointer. It is declared outside the block so that it outlives the scoped timeline,
    // which gives back its reference on destruction.
    FakeReaper host;
    {
        ReaperTimeline scoped;
        scoped.setIHostApplication (host.context());
        EXPECT_EQ (host.references, 1);
        scoped.setIHostApplication (host.context());   // the previous record is let go
        EXPECT_EQ (host.references, 1);
    }
    EXPECT_EQ (host.references, 0);
}

TEST (AAXExtensions, PublishesTheHostTransportWhileTheEditorIsOpen)
{
    AudioPluginAudioProcessor::AAXExtensions aax;
    // -1 stands for a play state that is not known, as before the first report and after the
    // editor closes.
    EXPECT_EQ (aax.playingState(), -1);

    aax.onHostPlayingState (false);
    aax.onHostPosition (48000, 48000.0);
    auto s = aax.timeline().read();
    ASSERT_TRUE (s.has_value());
    EXPECT_TRUE (s->hasPosition);
    EXPECT_FALSE (s->isPlaying);
    EXPECT_TRUE (s->transportKnown);
    EXPECT_EQ (s->timeInSamples, 48000);
    EXPECT_EQ (s->sampleRate, 48000.0);
    EXPECT_GT (s->publishedAtSeconds, 0.0);   // stamped by the state

    aax.onHostPlayingState (true);
    aax.onHostPosition (std::nullopt, 0.0);   // the host did not answer the position queries
    s = aax.timeline().read();
    EXPECT_FALSE (s->hasPosition);
    EXPECT_TRUE (s->isPlaying);
    // The earlier 48000 must not linger once the position is unknown.
    EXPECT_EQ (s->timeInSamples, 0);

    aax.onHostPlayingState (std::nullopt);   // editor closed
    s = aax.timeline().read();
    EXPECT_FALSE (s->transportKnown);
    EXPECT_FALSE (s->isPlaying);
    EXPECT_EQ (aax.playingState(), -1);
}
} // namespace
} // namespace qorm
