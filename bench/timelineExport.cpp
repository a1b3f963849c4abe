// The timeline WAV export of a 3-minute timeline at 48 kHz: 12 clips of 12 s, 3 s
// apart, each with a result blended at 0.5, reverb and delay on, written as 24-bit
// stereo; beside it sox mixing the same 12 clips, laid out as WAV files and padded to
// their places, into a 24-bit stereo WAV. Their times' ratio is the export's cost
// against a plain mix of the same audio.
#include "tests/timeline/FakeTimelineProcessor.h"
#include "timeline/CapturedClipTimeline.h"
#include "timeline/TimelineExportJob.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using namespace qorm;

constexpr double rate = 48000.0;
constexpr int clips = 12;
constexpr double clipSeconds = 12.0, spacing = 15.0;
constexpr int clipLength = (int) (clipSeconds * rate);

std::shared_ptr<juce::AudioBuffer<float>> tone (float level, double step)
{
    auto audio = std::make_shared<juce::AudioBuffer<float>> (2, clipLength);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < clipLength; ++i)
            audio->setSample (c, i, level * (float) std::sin (i * step + c));
    return audio;
}

struct Song
{
    Song()
    {
        processor.primary = true;
        processor.rate = rate;
        processor.vocalLane.reverb = 0.3f;
        processor.vocalLane.delay = 0.3f;
        for (int i = 0; i < clips; ++i)
            test::placeClip (timeline, i * spacing, clipSeconds, tone (0.3f, 0.031 + 0.001 * i), tone (0.2f, 0.017), 0.5f, rate);
    }

    test::FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
    juce::TemporaryFile target { ".wav" };
};

void exportTimeline (benchmark::State& state)
{
    Song song;
    for (auto _ : state)
    {
        TimelineExportPlan plan;
        if (song.timeline.exportPlan (plan, {}).failed())
            state.SkipWithError ("no plan");
        TimelineExportJob job (song.target.getFile(), std::move (plan));
        job.startThread();
        while (! job.isFinished())
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        if (job.getStatus()["message"].toString() != "Timeline exported.")
            state.SkipWithError (job.getStatus()["message"].toString().toRawUTF8());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter ((double) state.iterations() * clips * spacing, benchmark::Counter::kIsRate);
}
BENCHMARK (exportTimeline)->Unit (benchmark::kMillisecond)->UseRealTime();

void soxMixOfTheSameClips (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("qorm-bench-" + juce::Uuid().toString());
    folder.createDirectory();
    juce::StringArray command { "sox", "-m" };
    for (int i = 0; i < clips; ++i)
    {
        // The clip as heard: its result blended at 0.5 over its source.
        auto heard = tone (0.3f, 0.031 + 0.001 * i);
        heard->applyGain (0.5f);
        const auto result = tone (0.2f, 0.017);
        for (int c = 0; c < 2; ++c)
            heard->addFrom (c, 0, *result, c, 0, clipLength, 0.5f);
        const auto file = folder.getChildFile ("clip" + juce::String (i) + ".wav");
        test::writeWavFile (file, *heard, rate, 24);
        command.addArray ({ "-v", "1", "|sox " + file.getFullPathName().quoted() + " -p pad " + juce::String (i * spacing) });
    }
    const auto out = folder.getChildFile ("mix.wav");
    command.addArray ({ "-b", "24", out.getFullPathName() });

    for (auto _ : state)
    {
        juce::ChildProcess sox;
        if (! sox.start (command) || ! sox.waitForProcessToFinish (120000) || sox.getExitCode() != 0)
            state.SkipWithError ("sox is not available");
    }
    folder.deleteRecursively();
}
BENCHMARK (soxMixOfTheSameClips)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
