/*
 * Exercises the vocal lane settings, the session tempo kept inside them, and the switching of
 * input monitoring on a standalone processor. Most tests build a prepared instance, make a change,
 * then read back the stored values, the tempo revision or the newest undo step. Tests that judge
 * sound send a steady tone through processBlock and compare output levels, often discarding one
 * block first so that fades and tails have passed. A refused call has to leave the stored settings
 * as they were. Plug-in instances serve as the counterpart in which these calls are turned down.
 */
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace qorm
{
namespace
{
using Processor = AudioPluginAudioProcessor;
using Wrapper = juce::AudioProcessor;

constexpr double rate = 44100.0;
// At 44.1 kHz a block lasts about 186 ms, so its last quarter begins 6144 samples or about 139 ms
// in. Shortening the block would move the measured part closer to the ramps.
constexpr int blockLength = 8192;

std::unique_ptr<Processor> preparedStandalone()
{
    auto p = test::makeProcessor (Wrapper::wrapperType_Standalone);
    p->prepareToPlay (rate, blockLength);
    return p;
}

// Takes the sequence number of the newest undo step as the count, and 0 when there is no step to
// undo. This holds for a fresh instance whose steps were added one after another: two tempo
// changes give 2.
int64_t stepCount (Processor& p)
{
    const auto last = p.getUndoHistory()->peek (false);
    return last.has_value() ? last->sequence : 0;
}

// One block of a 220 Hz tone at the input; the level of the output's last quarter, past
// every ramp of the block.
struct Monitor
{
    explicit Monitor (Processor& processor) : p (processor) {}

    float block()
    {
        juce::AudioBuffer<float> buffer (2, blockLength);
        // The phase advances once per sample, outside the channel loop, so both channels carry the
        // same tone. It also runs on into the next call, so the tone has no jump between blocks.
        for (int i = 0; i < blockLength; ++i, ++phase)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) phase / rate));
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        // processBlock works in place, so the buffer now holds output. Only channel 0 is measured.
        return buffer.getRMSLevel (0, blockLength * 3 / 4, blockLength / 4);
    }

    Processor& p;
    int64_t phase = 0;
};

TEST (LaneSettings, ValuesAreClampedOrRefusedAndATempoChangeMovesTheRevision)
{
    // Refused cases leave check empty, since the loop moves on before it would be called; calling
    // an empty std::function throws.
    struct Case
    {
        const char* what;
        std::function<void (VocalLaneSettings&)> change;
        bool accepted;
        std::function<void (const VocalLaneSettings&)> check;   // what was stored and written back
        bool tempoMoved;
    };
    // Finite levels, times and tempos are pulled into range: 300 becomes 240 and a decay of 0.1
    // becomes 0.8. The note is not clamped: 9 and -1 are refused, as are values that are not
    // finite.
    const std::vector<Case> cases = {
        { "tempo 300", [] (VocalLaneSettings& s) { s.tempo = 300.0f; }, true,
          [] (const VocalLaneSettings& s) { EXPECT_FLOAT_EQ (s.tempo, 240.0f); }, true },
        { "volume above 1 and a short decay", [] (VocalLaneSettings& s) { s.volume = 2.0f; s.decay = 0.1f; }, true,
          [] (const VocalLaneSettings& s) { EXPECT_FLOAT_EQ (s.volume, 1.0f); EXPECT_FLOAT_EQ (s.decay, 0.8f); }, false },
        { "note 7 and reverb", [] (VocalLaneSettings& s) { s.note = 7; s.reverb = 0.5f; }, true,
          [] (const VocalLaneSettings& s) { EXPECT_EQ (s.note, 7); EXPECT_FLOAT_EQ (s.reverb, 0.5f); }, false },
        { "note 9", [] (VocalLaneSettings& s) { s.note = 9; }, false, {}, false },
        { "note -1", [] (VocalLaneSettings& s) { s.note = -1; }, false, {}, false },
        { "NaN volume", [] (VocalLaneSettings& s) { s.volume = std::nanf (""); }, false, {}, false },
        { "infinite delay", [] (VocalLaneSettings& s) { s.delay = INFINITY; }, false, {}, false },
        { "NaN tempo", [] (VocalLaneSettings& s) { s.tempo = std::nanf (""); }, false, {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = preparedStandalone();
        const auto revision = p->getSessionTempoRevision();
        const auto before = p->getVocalLaneSettings();
        auto settings = before;
        c.change (settings);
        EXPECT_EQ (p->setVocalLaneSettings (settings), c.accepted);
        // One accepted tempo change moves the revision by exactly one; changes to other fields and
        // refused calls leave it.
        EXPECT_EQ (p->getSessionTempoRevision(), revision + (c.tempoMoved ? 1 : 0));
        if (! c.accepted)
        {
            EXPECT_EQ (p->getVocalLaneSettings(), before);
            EXPECT_EQ (stepCount (*p), 0);
            continue;
        }
        EXPECT_EQ (settings, p->getVocalLaneSettings()) << "the stored values are written back";
        c.check (p->getVocalLaneSettings());
        const auto step = p->getUndoHistory()->peek (false);
        ASSERT_TRUE (step.has_value());
        EXPECT_EQ (step->label, "Change vocal lane");
        EXPECT_EQ (step->kind, WorkspaceUndoHistory::vocalLane);
    }

    // The same tempo again leaves the revision.
    auto p = preparedStandalone();
    VocalLaneSettings s;
    s.tempo = 240.0f;
    ASSERT_TRUE (p->setVocalLaneSettings (s));
    const auto revision = p->getSessionTempoRevision();
    // The new reverb makes the second call a real change, while 300 is clamped to the 240 already
    // stored. The revision therefore depends on the tempo after clamping, not on the value asked
    // for.
    s.reverb = 0.3f;
    s.tempo = 300.0f;
    ASSERT_TRUE (p->setVocalLaneSettings (s));
    EXPECT_EQ (p->getSessionTempoRevision(), revision);
}

TEST (LaneSettings, ALaneChangeIsRefusedWhileATakeOrAJobOfTheClipRuns)
{
    struct Guard
    {
        const char* what;
        Wrapper::WrapperType wrapper;
        std::function<void (Processor&)> raise;
    };
    const std::vector<Guard> guards = {
        { "a take start asked for", Wrapper::wrapperType_Standalone, [] (Processor& p) { p.beginTakeStartRequest(); } },
        { "the clip's job under review", Wrapper::wrapperType_Standalone,
          [] (Processor& p) { p.getClipState().setPendingReplacement ("clip-1", juce::File(), false, "take.wav", "job", {}); } },
        { "a plug-in", Wrapper::wrapperType_VST3, [] (Processor&) {} },
    };
    for (const auto& g : guards)
    {
        SCOPED_TRACE (g.what);
        auto p = test::makeProcessor (g.wrapper);
        p->prepareToPlay (rate, 512);
        g.raise (*p);
        VocalLaneSettings s;
        s.reverb = 0.6f;
        EXPECT_FALSE (p->setVocalLaneSettings (s));
        EXPECT_FLOAT_EQ (p->getVocalLaneSettings().reverb, 0.0f);
        // The session tempo is stored in the lane, so the same guards have to stop this second way
        // in. 120 is the tempo of an untouched lane.
        EXPECT_FALSE (p->setSessionTempo (100.0));
        EXPECT_DOUBLE_EQ (p->getSessionTempo(), 120.0);
    }
}

TEST (LaneSettings, TheSessionTempoIsTheLanesAndChangesAsALaneStep)
{
    auto p = preparedStandalone();
    // Unlike the lane setter, which clamps 300 to 240, this call refuses values just outside 40 to
    // 240 and adds no undo step.
    for (const double refused : { 39.9, 240.1, std::nan (""), (double) INFINITY })
    {
        EXPECT_FALSE (p->setSessionTempo (refused)) << refused;
        EXPECT_EQ (stepCount (*p), 0);
    }
    EXPECT_DOUBLE_EQ (p->getSessionTempo(), 120.0);

    ASSERT_TRUE (p->setSessionTempo (96.0));
    EXPECT_DOUBLE_EQ (p->getSessionTempo(), 96.0);
    EXPECT_FLOAT_EQ (p->getVocalLaneSettings().tempo, 96.0f);
    EXPECT_EQ (p->getUndoHistory()->peek (false)->label, "Change vocal lane");
    ASSERT_TRUE (p->setSessionTempo (120.0));
    EXPECT_EQ (stepCount (*p), 2);

    juce::String message;
    // Passing false steps back. The latest step went from 96 to 120, so undoing it brings back 96
    // and not the initial 120.
    ASSERT_TRUE (p->applyWorkspaceSnapshot (false, message)) << message;
    EXPECT_DOUBLE_EQ (p->getSessionTempo(), 96.0) << "undone with the rest of the lane";
}

TEST (LaneSettings, TheNextBlockPlaysANewOrRestoredLaneWithoutAPrepare)
{
    test::TempHome home;
    auto p = preparedStandalone();
    Monitor monitor (*p);
    ASSERT_TRUE (p->setInputMonitoring (true));
    // The first block after the start still contains the fade-in, so the second one supplies the
    // reference level. The check against 0.001 keeps the later ratios from dividing by silence.
    monitor.block();
    const auto full = monitor.block();
    ASSERT_GT (full, 0.001f);

    auto quiet = p->getVocalLaneSettings();
    quiet.volume = 0.25f;
    ASSERT_TRUE (p->setVocalLaneSettings (quiet));
    // No block is discarded here: the new volume has to be reached by the last quarter of the very
    // next block.
    EXPECT_NEAR (monitor.block() / full, 0.25f, 0.03f);

    auto tree = test::savedTree (*p);
    tree.setProperty ("standaloneVocalLane", R"({"volume":0.5})", nullptr);
    test::restoreTree (*p, tree);
    EXPECT_FLOAT_EQ (p->getVocalLaneSettings().volume, 0.5f);
    EXPECT_FALSE (p->isStandaloneMonitoringActive()) << "a restore switches monitoring off";
    ASSERT_TRUE (p->setInputMonitoring (true));
    monitor.block();   // the chain fades back in
    EXPECT_NEAR (monitor.block() / full, 0.5f, 0.05f);
}

TEST (InputMonitoring, MonitoringStartsOnlyWhenItsConditionsHold)
{
    struct Case
    {
        const char* what;
        Wrapper::WrapperType wrapper;
        std::function<void (Processor&)> setUp;
        bool accepted;
    };
    const std::vector<Case> cases = {
        { "a prepared standalone with a wired output", Wrapper::wrapperType_Standalone,
          [] (Processor& p) { p.prepareToPlay (rate, blockLength); }, true },
        { "a Bluetooth output", Wrapper::wrapperType_Standalone,
          [] (Processor& p) { p.prepareToPlay (rate, blockLength); p.setBluetoothOutput (true); }, false },
        { "no device yet", Wrapper::wrapperType_Standalone, [] (Processor&) {}, false },
        { "a released device", Wrapper::wrapperType_Standalone,
          [] (Processor& p) { p.prepareToPlay (rate, blockLength); p.releaseResources(); }, false },
        { "a plug-in", Wrapper::wrapperType_VST3, [] (Processor& p) { p.prepareToPlay (rate, blockLength); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = test::makeProcessor (c.wrapper);
        c.setUp (*p);
        // Read after setUp, because a change to Bluetooth raises the generation by itself.
        const auto starts = p->getMonitoringGeneration();
        EXPECT_EQ (p->setInputMonitoring (true), c.accepted);
        EXPECT_EQ (p->isStandaloneMonitoringActive(), c.accepted);
        EXPECT_EQ (p->isLiveTuningEnabled(), c.accepted);
        EXPECT_EQ (p->getMonitoringGeneration(), starts) << "switching on leaves the request generation";
        // Switching off is accepted on a standalone even when monitoring never ran. A plug-in
        // refuses it, yet the generation rises there too.
        EXPECT_EQ (p->setInputMonitoring (false), c.wrapper == Wrapper::wrapperType_Standalone);
        EXPECT_FALSE (p->isStandaloneMonitoringActive());
        EXPECT_GT (p->getMonitoringGeneration(), starts);
    }
}

TEST (InputMonitoring, TheLiveChainIsHeardOnlyWhileMonitoringIsOn)
{
    auto p = preparedStandalone();
    Monitor monitor (*p);
    monitor.block();
    EXPECT_EQ (monitor.block(), 0.0f) << "the input is not passed through";

    p->publishLiveTuningSettings();
    ASSERT_TRUE (p->setInputMonitoring (true));
    ASSERT_TRUE (p->setInputMonitoring (true)) << "a second start keeps the running chain";
    monitor.block();
    EXPECT_GT (monitor.block(), 0.001f);

    ASSERT_TRUE (p->setInputMonitoring (false));
    monitor.block();
    EXPECT_LT (monitor.block(), 1.0e-4f) << "off is silent once the lane's tail has gone";
}

TEST (InputMonitoring, AnyChangeOfTheOutputKindSwitchesMonitoringOff)
{
    auto p = preparedStandalone();
    ASSERT_TRUE (p->setInputMonitoring (true));
    p->setMonitoringRequestPending (true);
    auto generation = p->getMonitoringGeneration();

    p->setBluetoothOutput (false);   // no change
    EXPECT_TRUE (p->isStandaloneMonitoringActive());
    EXPECT_TRUE (p->isMonitoringRequestPending());
    EXPECT_EQ (p->getMonitoringGeneration(), generation);

    p->setBluetoothOutput (true);
    EXPECT_FALSE (p->isStandaloneMonitoringActive());
    EXPECT_FALSE (p->isMonitoringRequestPending());
    EXPECT_GT (p->getMonitoringGeneration(), generation);
    EXPECT_FALSE (p->setInputMonitoring (true));

    // Back to wired headphones: still off until asked for again.
    generation = p->getMonitoringGeneration();
    // Leaving Bluetooth counts as a change of its own and raises the generation although nothing
    // was running.
    p->setBluetoothOutput (false);
    EXPECT_GT (p->getMonitoringGeneration(), generation);
    EXPECT_FALSE (p->isStandaloneMonitoringActive());
    EXPECT_TRUE (p->setInputMonitoring (true));

    auto plugin = test::makeProcessor (Wrapper::wrapperType_VST3);
    plugin->setBluetoothOutput (true);
    EXPECT_FALSE (plugin->isBluetoothOutput()) << "only the standalone program tracks its output";
}
} // namespace
} // namespace qorm
