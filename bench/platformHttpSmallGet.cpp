// One small GET through the HTTP transport against the loopback stand-in, paired in
// every iteration with the same exchange over a bare socket (connect, request, read
// to the close). The time is the transport's; the counters give the bare round trip
// and the transport's overhead over it, as medians over the run.
#include "platform/HttpTransport.h"
#include "tests/support/StandInService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

bool bareRoundTrip (int port)
{
    juce::StreamingSocket socket;
    if (! socket.connect ("127.0.0.1", port, 5000))
        return false;

    const juce::String ask ("GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (socket.write (ask.toRawUTF8(), (int) ask.getNumBytesAsUTF8()) < 0)
        return false;

    char buffer[4096];
    int total = 0;
    for (;;)
    {
        const auto got = socket.read (buffer, (int) sizeof (buffer), true);
        if (got <= 0)
            break;
        total += got;
    }
    return total > 0;
}

void SmallGet (benchmark::State& state)
{
    qorm::test::StandInService service;
    service.respond ("GET", "/small", qorm::test::Reply::json (200, R"({"ok":true})"));

    qorm::HttpRequest request;
    request.url = juce::URL (juce::String (service.baseUrl() + "/small"));

    std::vector<double> bare, overhead;
    for (auto _ : state)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto result = qorm::performHttpRequest (request);
        const auto requestMs = juce::Time::getMillisecondCounterHiRes() - started;
        if (result.status != 200)
        {
            state.SkipWithError ("the request failed");
            break;
        }
        state.SetIterationTime (requestMs / 1000.0);

        const auto bareStarted = juce::Time::getMillisecondCounterHiRes();
        if (! bareRoundTrip (service.port()))
        {
            state.SkipWithError ("the bare round trip failed");
            break;
        }
        const auto bareMs = juce::Time::getMillisecondCounterHiRes() - bareStarted;
        bare.push_back (bareMs);
        overhead.push_back (requestMs - bareMs);
    }
    state.counters["round_trip_ms"] = median (bare);
    state.counters["overhead_ms"] = median (overhead);
}
BENCHMARK (SmallGet)->Unit (benchmark::kMillisecond)->UseManualTime()->MinTime (2.0);
} // namespace

BENCHMARK_MAIN();
