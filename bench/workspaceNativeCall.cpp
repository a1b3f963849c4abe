// The round trip of one native call of the workspace page in the real browser: the
// page calls a native function of the view and awaits its answer. Timed in the page
// (performance.now) over batches of sequential calls; the reported time is one call.
// Needs a display: xvfb-run -a build/qorm_bench_workspaceNativeCall
#include "bench/WorkspaceBenchMain.h"
#include "tests/support/gui/BrowserChild.h"
#include "tests/support/gui/WorkspaceBrowserPage.h"

#include "core/gui/WebViewBridge.h"

#include <benchmark/benchmark.h>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr int callsPerBatch = 200;

// The program's own message loop, which sleeps until the next event; a test pump that
// polls would add its polling interval to every hop.
bool runMessageLoopUntil (const std::function<bool()>& done, double timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::detail::dispatchNextMessageOnSystemQueue (false);
    }
    return true;
}

// The batch report the page sends when a batch is done: its time in milliseconds.
std::optional<double> batchReport (const qorm::test::WorkspacePageDouble& tap, int batch)
{
    for (const auto& message : tap.received())
        if (message.name == "qormWorkspaceFileDropRead" && (int) message.arguments[0]["batch"] == batch)
            return (double) message.arguments[0]["ms"];
    return std::nullopt;
}

std::string benchPage()
{
    return std::string ("<!doctype html><html><body><script>") + qorm::test::callNativeScript
         + R"js(</script><script>
window.runBatch = async (id, calls, payload) => {
  const start = performance.now();
  for (let i = 0; i < calls; ++i) await window.callNative("qormWorkspaceFileDropPolicy", payload);
  const ms = performance.now() - start;
  window.callNative("qormWorkspaceFileDropRead", { batch: id, ms: ms });
};
window.pageStarted = true;
</script></body></html>)js";
}

void workspaceNativeCallRoundTrip (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("needs a display (xvfb-run)");
        return;
    }

    qorm::test::WorkspaceBrowserPage page ({ benchPage() });
    if (! page.waitForPage())
    {
        state.SkipWithError ("the page did not start");
        return;
    }

    // The payload: a small request object, or one with a 64 KiB text.
    const auto payload = state.range (0) == 0 ? juce::String ("{ version: 1, enabled: false }")
                                              : juce::String ("{ version: 1, text: 'x'.repeat(65536) }");
    int batch = 0;
    for (auto _ : state)
    {
        ++batch;
        qorm::webBridge::evaluate (*page.view, "window.runBatch(" + juce::String (batch) + ", " + juce::String (callsPerBatch)
                                                   + ", " + payload + "), 0");
        if (! runMessageLoopUntil ([&] { return batchReport (*page.tap, batch).has_value(); }, 60000))
        {
            state.SkipWithError ("a batch did not finish");
            return;
        }
        state.SetIterationTime (*batchReport (*page.tap, batch) / 1000.0 / callsPerBatch);
    }
}
BENCHMARK (workspaceNativeCallRoundTrip)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (20);
} // namespace

int main (int argc, char** argv)
{
    return qorm::bench::runWorkspaceBenchmarks (argc, argv);
}
