// What the clip timeline view costs to draw. "frame_pct": the share of one 60 Hz frame
// (16.7 ms) that one paint takes; the view repaints at frame rate, so 100 would leave
// no time for anything else.
#include "core/AudioFormats.h"
#include "core/AudioWriters.h"

#include <benchmark/benchmark.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr double frameSeconds = 1.0 / 60.0;
constexpr int longClipSeconds = 600;
constexpr int samplesPerPoint = 512;

void setFrameCounter (benchmark::State& state)
{
    state.counters["frame_pct"] = benchmark::Counter ((double) state.iterations() * frameSeconds / 100.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Ten minutes of 48 kHz mono as a 16-bit WAV in the temporary folder: a phrase-like
// tone with some noise, so every summary point holds different values.
const juce::File& longClipFile()
{
    static const juce::File file = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("qorm-bench-long-clip-" + juce::String (juce::Time::currentTimeMillis()) + ".wav");
        constexpr int block = 48000;
        juce::AudioBuffer<float> audio (1, block);
        juce::Random random (3);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (f);
        auto writer = qorm::makeAudioWriter (wav, stream, rate, 1, 16);
        for (int second = 0; writer != nullptr && second < longClipSeconds; ++second)
        {
            for (int i = 0; i < block; ++i)
            {
                const auto t = (double) (second * block + i) / rate;
                const auto envelope = 0.5 + 0.4 * std::sin (t * 0.7);
                audio.setSample (0, i, (float) (envelope * std::sin (t * 2.0 * juce::MathConstants<double>::pi * 220.0))
                                           + 0.05f * (random.nextFloat() - 0.5f));
            }
            writer->writeFromAudioSampleBuffer (audio, 0, block);
        }
        return f;
    }();
    return file;
}

// The summary the view makes of a clip: a thumbnail filled from a reader on the
// thumbnail cache's thread, timed until it has every sample.
void waveformSummary (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    qorm::registerAudioFormats (formats);
    juce::AudioThumbnailCache cache (4);
    juce::int64 hash = 1;
    for (auto _ : state)
    {
        juce::AudioThumbnail thumbnail (samplesPerPoint, formats, cache);
        // A new hash each time, so the cache never answers from an earlier pass.
        thumbnail.setReader (formats.createReaderFor (longClipFile()), ++hash);
        while (! thumbnail.isFullyLoaded())
            std::this_thread::yield();
        benchmark::DoNotOptimize (thumbnail.getApproximatePeak());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter ((double) state.iterations() * longClipSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK (waveformSummary)->Unit (benchmark::kMillisecond)->UseRealTime();

// The rough reference: one pass of sox over the same file.
void soxStatOfTheSameClip (benchmark::State& state)
{
    const juce::StringArray command { "sox", longClipFile().getFullPathName(), "-n", "stat" };
    for (auto _ : state)
    {
        juce::ChildProcess sox;
        if (! sox.start (command, juce::ChildProcess::wantStdErr) || ! sox.waitForProcessToFinish (120000)
            || sox.getExitCode() != 0)
            state.SkipWithError ("sox is not available");
    }
    state.counters["audio_s_per_s"] = benchmark::Counter ((double) state.iterations() * longClipSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK (soxStatOfTheSameClip)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    longClipFile().deleteFile();
    return 0;
}
