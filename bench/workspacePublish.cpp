// The workspace view's timer publishes the state ten times a second; almost always it
// has not changed, so what counts is the unchanged path: the copy, its JSON text and
// the comparison with the text last sent. A large state: 100 jobs, 100 private voices
// and two photo data URLs of 131 KB. A page double stands in for the browser, so only
// the view's own work is timed; percentOfTick is one call as a share of the 100 ms tick.
// The forced publish, which writes and sends the text every time, is there for scale.
// Needs a display: xvfb-run -a build/qorm_bench_workspacePublish
#include "bench/WorkspaceBenchMain.h"
#include "bench/WorkspaceBenchView.h"

#include <benchmark/benchmark.h>

namespace
{
using qorm::bench::objectOf;

juce::String photoDataUrl (int seed)
{
    juce::Random random (seed);
    juce::MemoryBlock bytes (98271);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    return "data:image/png;base64," + bytes.toBase64Encoding().substring (0, 131072);
}

juce::var largeState()
{
    juce::Array<juce::var> jobs, voices;
    for (int i = 0; i < 100; ++i)
    {
        const auto id = juce::String::toHexString ((juce::int64) 0x5f3a000000 + i);
        jobs.add (objectOf ({ { "id", "job-" + id }, { "status", i % 7 == 0 ? "failed" : "succeeded" },
                              { "created_at", "2025-03-14T09:26:53.589Z" }, { "voice", "Voice number " + juce::String (i) },
                              { "duration", 12.5 + i * 0.25 }, { "credits", 40 + i },
                              { "settings", objectOf ({ { "mode", "voice_conversion" }, { "transpose", i % 12 - 6 },
                                                        { "timing", 0.35 }, { "choir", objectOf ({ { "parts", 4 }, { "spread", 0.6 } }) },
                                                        { "harmony_stack", objectOf ({ { "voices", 3 }, { "interval", "third" } }) } }) },
                              { "resultPath", "/home/singer/Documents/Qorm/Cloud clips/result-" + id + ".wav" },
                              { "message", "" } }));
        voices.add (objectOf ({ { "id", "voice-" + id }, { "name", "Private voice " + juce::String (i) },
                                { "avatar", "https://media.qorm.app/avatars/" + id + ".png" },
                                { "shares", juce::Array<juce::var> { "user-a", "user-b" } },
                                { "usage", objectOf ({ { "renders", i * 3 }, { "seconds", i * 41.5 } }) },
                                { "archived", i % 10 == 0 }, { "updatedAt", "2025-02-01T12:00:00Z" } }));
    }

    return objectOf ({ { "version", 1 },
                       { "clip", objectOf ({ { "id", "clip-3f2a" }, { "name", "Lead vocal take 3" }, { "jobs", jobs } }) },
                       { "accountProfile", objectOf ({ { "loaded", true }, { "photo", photoDataUrl (1) } }) },
                       { "accountConnections", objectOf ({ { "google", objectOf ({ { "photo", photoDataUrl (2) } }) } }) },
                       { "privateVoices", objectOf ({ { "voices", voices }, { "loaded", true } }) },
                       { "clone", objectOf ({ { "uploadGeneration", 7 } }) } });
}

// A shown view whose page is ready and has been sent the large state once.
struct ReadyView : qorm::bench::ReadyWorkspaceView
{
    ReadyView() : ReadyWorkspaceView (largeState()) {}

    size_t statesSent() const { return page->eventsNamed ("qormWorkspaceState").size(); }
};

void publish (benchmark::State& state, bool force)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("needs a display (xvfb-run)");
        return;
    }

    ReadyView ready;
    if (ready.statesSent() != 1)
    {
        state.SkipWithError ("the view did not send its first state");
        return;
    }
    state.counters["stateBytes"] = (double) ready.view->lastStateJson.getNumBytesAsUTF8();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (auto _ : state)
    {
        ready.view->publishWorkspaceState (force);
        if (force)
            ready.page->clear();
    }
    const auto perCallMs = (juce::Time::getMillisecondCounterHiRes() - started) / (double) state.iterations();
    state.counters["percentOfTick"] = perCallMs / 100.0 * 100.0;

    if (! force && ready.statesSent() != 1)
        state.SkipWithError ("an unchanged state was sent again");
}

void workspacePublishUnchanged (benchmark::State& state) { publish (state, false); }
void workspacePublishForced (benchmark::State& state) { publish (state, true); }
BENCHMARK (workspacePublishUnchanged)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (workspacePublishForced)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
} // namespace

int main (int argc, char** argv)
{
    return qorm::bench::runWorkspaceBenchmarks (argc, argv);
}
