// The built getQORM's browsers, started as the user road starts it: a temporary home,
// a JACK server of its own, the stand-in service and site on the loopback. It needs a
// display and the JACK lock:
//   flock /tmp/qorm-jack.lock xvfb-run -a build/qorm_bench_standaloneBrowserMemory
// Counters: the processes (getQORM and every process below it: the web views' own
// processes, WebKit's web and network processes) and their proportional memory
// (PSS, MiB) at the sign-in screen and with the workspace page ready after a browser
// sign-in, and the part of it private to one process ("private_mb": PSS also holds a
// share of each library page, which moves with whatever else on the machine maps the
// same libraries). The time is the whole run, its waits included: the counters are the
// figures.
#include "tests/standalone/UserRoad.h"
#include "tests/support/TempHome.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <thread>

namespace
{
// Waits until the program's process tree stops growing: the same number of
// processes for three samples in a row, and no earlier than minimumMs.
qorm::test::ResidentMemory settled (pid_t program, int minimumMs)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto memory = qorm::test::residentMemoryOf (program);
    int steady = 0;
    while (juce::Time::getMillisecondCounterHiRes() - started < 30000.0)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        const auto now = qorm::test::residentMemoryOf (program);
        steady = now.children == memory.children ? steady + 1 : 0;
        memory = now;
        if (steady >= 3 && juce::Time::getMillisecondCounterHiRes() - started >= minimumMs)
            break;
    }
    return memory;
}

void BrowserMemory (benchmark::State& state)
{
    for (auto _ : state)
    {
        qorm::test::UserRoad road;
        if (! road.start())
        {
            state.SkipWithError ("getQORM did not show its window");
            break;
        }
        const auto signInScreen = settled (road.pid(), 5000);

        if (! road.signInThroughBrowser())
        {
            state.SkipWithError ("the browser sign-in did not reach the workspace page");
            break;
        }
        const auto pageReady = settled (road.pid(), 3000);
        road.quit();

        state.counters["signin_processes"] = 1 + signInScreen.children;
        state.counters["signin_pss_mb"] = (double) signInScreen.proportionalKb / 1024.0;
        state.counters["signin_private_mb"] = (double) signInScreen.privateKb / 1024.0;
        state.counters["ready_processes"] = 1 + pageReady.children;
        state.counters["ready_pss_mb"] = (double) pageReady.proportionalKb / 1024.0;
        state.counters["ready_private_mb"] = (double) pageReady.privateKb / 1024.0;
    }
}
BENCHMARK (BrowserMemory)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    qorm::test::usePrivateProcessHome();
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
