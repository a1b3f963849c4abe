// Process to result playing, against the loopback stand-in of the service: a signed-in
// processor with a take starts cloud processing, and the clock stops once the result
// is installed and plays. The stand-in moves its jobs on every millisecond, so the
// time is the client's own; the counters say where it goes, by the job's stage
// (preparing: before the job thread; creating: render, FLAC upload and create;
// queued, running: the service; fetching and decoding: the result; installing: from
// the worker's end to a playable result). Arguments: take seconds.
#include "cloud/JobProtocol.h"
#include "tests/cloud/FakeJobWorkerHost.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInJobService.h"
#include "tests/support/TempHome.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>

namespace
{
constexpr double rate = 48000.0;
constexpr const char* token = "bench-token";

const char* stageName (int stage)
{
    switch (stage)
    {
        case qorm::jobStageCreating:        return "creating_ms";
        case qorm::jobStageQueued:          return "queued_ms";
        case qorm::jobStageRunning:
        case qorm::jobStageRunningHarmony:  return "running_ms";
        case qorm::jobStageFetchingResult:  return "fetching_ms";
        case qorm::jobStageDecodingResult:  return "decoding_ms";
        default:                            return "other_ms";
    }
}

void ProcessToResultPlaying (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    qorm::test::TempHome home;
    qorm::test::StandInJobService service;
    service.setAccessToken (token);
    service.setJobPlan (qorm::test::JobPlan::succeeding (1));
    service.setAudioTransportDocument (R"({"schema_version":1,"upload":{"codec":"flac","sample_rate":48000,"bits_per_sample":16}})");
    const qorm::test::ServiceAddressScope addresses ({ service.baseUrl(), service.baseUrl() });

    const auto samples = (int) (state.range (0) * rate);
    juce::AudioBuffer<float> take (2, samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            take.setSample (c, i, 0.4f * (float) std::sin (0.031 * i + c));

    std::map<std::string, double> spent;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = qorm::test::makeProcessor (juce::AudioProcessor::wrapperType_Undefined);
        qorm::test::FakeJobEditor editor;
        p->prepareToPlay (rate, 512);
        p->setCapturedAudio (take);
        p->setAccessToken (token);
        p->setAccountSession (token, "bench");
        p->setVoice ("Alto");
        p->setJobEditorView (&editor);
        state.ResumeTiming();

        const auto started = juce::Time::getMillisecondCounterHiRes();
        auto last = started;
        std::string current = "preparing_ms";
        const auto note = [&] (const std::string& next)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            spent[current] += now - last;
            last = now;
            current = next;
        };

        p->startCloudProcessing (juce::String ("{\"voice\":\"Alto\",\"db\":\"-50\",\"access_token\":\"") + token + "\"}", "take.wav");
        int seenStage = 0;
        const bool playable = qorm::test::pumpMessagesUntil ([&]
        {
            const auto stage = p->getCloudJobFlags().stage.load();
            if (stage != seenStage)
            {
                note (stage == 0 ? "installing_ms" : stageName (stage));
                seenStage = stage;
            }
            return p->hasPlayableResult();
        }, 60000);
        note ({});
        if (! playable)
        {
            state.SkipWithError ("the result did not become playable");
            break;
        }

        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    for (const auto& [name, ms] : spent)
        if (! name.empty())
            state.counters[name] = ms / (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
}
BENCHMARK (ProcessToResultPlaying)->Arg (3)->Arg (30)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
} // namespace

int main (int argc, char** argv)
{
    qorm::test::usePrivateProcessHome();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
