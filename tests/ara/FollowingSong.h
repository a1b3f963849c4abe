#pragma once

#include "ara/plugin/AraClipSynchronizer.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/ara/ClipSong.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <optional>

namespace qorm::test
{
// A clip song with QORM on the vocal track at 48 kHz, its synchroniser's timer driven
// by the test: ticks are called, and the clock moves only when the test moves it.
struct FollowingSong : ClipSong
{
    static constexpr auto insertRoles = ARA::kARAPlaybackRendererRole | ARA::kARAEditorViewRole;

    explicit FollowingSong (ARA::ARAPlugInInstanceRoleFlags roles = insertRoles)
        : insert (doc.addInstance (&vocals, roles, "Vocals insert")), owner (processorOf (insert)), sync (*owner.getClipSynchronizer())
    {
        drive (sync);
        insert.prepare (48000.0, 512);
    }

    // From the steady clock's present on, so that a tick the host's message pumping
    // let through before is in the past.
    void drive (AraClipSynchronizer& synchronizer)
    {
        synchronizer.stopTimer();
        now = std::max (now, juce::Time::getMillisecondCounterHiRes());
        synchronizer.setClock ([this] { return now; });
    }

    // One tick of the timer, past the quiet time of a change the tick before.
    void tick (double ms = 200.0)
    {
        now += ms;
        sync.timerCallback();
    }

    void settle()
    {
        for (int i = 0; i < 3; ++i)
            tick();
    }

    // The take's samples at 48 kHz from a modification time on.
    juce::AudioBuffer<float> takeAudio (double from, double seconds) const
    {
        const auto first = (int) std::lround (from * 48000.0);
        const auto count = (int) std::lround (seconds * 48000.0);
        juce::AudioBuffer<float> audio (take.audio->getNumChannels(), count);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.copyFrom (c, 0, *take.audio, c, first, count);
        return audio;
    }

    // The unprocessed audio the owner holds now.
    juce::AudioBuffer<float> heldAudio() const
    {
        const auto& buffer = owner.getRecordBuffer();
        juce::AudioBuffer<float> held (buffer.getNumChannels(), (int) owner.getRecordedLength());
        for (int c = 0; c < held.getNumChannels(); ++c)
            held.copyFrom (c, 0, buffer, c, 0, held.getNumSamples());
        return held;
    }

    double capturedStartSeconds() const { return owner.getCaptureStartPosition()->getTimeInSeconds().orFallback (-1.0); }

    // A second song in the same test is the same DAW session: it keeps the first one's
    // HOME, and changing HOME while the first one's job threads read it would race.
    struct SessionHome
    {
        SessionHome() { if (alive()++ == 0) home.emplace(); }
        ~SessionHome() { --alive(); }
        static int& alive() { static int count = 0; return count; }
        juce::File folder() const { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }
        std::optional<TempHome> home;
    };

    SessionHome home;
    AraHostInstance& insert;
    AudioPluginAudioProcessor& owner;
    AraClipSynchronizer& sync;
    double now = 0.0;
};

inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

inline const juce::String selectOneClip (const juce::String& limit)
{
    return juce::String (juce::CharPointer_UTF8 ("Select one clip in your DAW\nOriginal audio updates automatically \xc2\xb7 ")) + limit;
}
} // namespace qorm::test
