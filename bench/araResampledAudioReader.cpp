// qorm::AraResampledAudioReader from 44.1 kHz to 48 kHz over three minutes of stereo,
// read in the 65536-sample blocks the renderer's preparation uses.
//   qorm_bench_araResampledAudioReader                 in-memory benchmark, and the same
//                                                      file converted by it and by sox
//   qorm_bench_araResampledAudioReader IN.wav OUT.wav  convert a file (32-bit float WAV)
#include "ara/AraPreparedAudio.h"
#include "ara/AraResampledAudioReader.h"
#include "bench/BenchFileMode.h"
#include "tests/support/AudioFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr int seconds = 180;
constexpr double fromRate = 44100.0, toRate = 48000.0;
constexpr auto blockLength = qorm::AraPreparedAudio::blockLength;

// The buffer needs at least as many samples as the reader reports, since each block is written at
// the position it was read from. The last block is cut to what remains: 8640000 samples would make
// 131 blocks of 65536 and one of 54784.
void convertInBlocks (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& out)
{
    for (juce::int64 s = 0; s < reader.lengthInSamples; s += blockLength)
    {
        const auto n = (int) std::min<juce::int64> (blockLength, reader.lengthInSamples - s);
        reader.read (&out, (int) s, n, s, true, true);
    }
}

void araResampledReader44100To48000 (benchmark::State& state)
{
    auto source = std::make_unique<qorm::test::BufferAudioReader> (qorm::bench::threeMinutesOfStereo(), fromRate);
    // One reader serves all the passes, so each pass after the first jumps back from the end to
    // sample 0.
    qorm::AraResampledAudioReader reader (std::move (source), toRate);
    juce::AudioBuffer<float> out (2, (int) reader.lengthInSamples);
    for (auto _ : state)
    {
        convertInBlocks (reader, out);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    // Seconds of audio converted per second: passes of 180 s that took 0.1 s each would show 1800.
    state.counters["audio_s_per_s"] = benchmark::Counter ((double) state.iterations() * seconds, benchmark::Counter::kIsRate);
}
BENCHMARK (araResampledReader44100To48000)->Unit (benchmark::kMillisecond);

int convertFile (const char* inPath, const char* outPath)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> file (
        wav.createReaderFor (new juce::FileInputStream (juce::File::getCurrentWorkingDirectory().getChildFile (inPath)), true));
    if (file == nullptr)
        return 1;
    qorm::AraResampledAudioReader reader (std::move (file), toRate);
    // Sized by the converted length, not the file's own, and the whole result is held in memory
    // before it is written.
    juce::AudioBuffer<float> out ((int) reader.numChannels, (int) reader.lengthInSamples);
    convertInBlocks (reader, out);
    return qorm::bench::writeWavFile (outPath, out, toRate, 32) ? 0 : 1;
}

// The whole job on one file, ours and sox's, as separate processes would run it.
struct SameFile
{
    juce::TemporaryFile in { ".wav" }, out { ".wav" };
    SameFile() { qorm::bench::writeWavFile (in.getFile().getFullPathName().toRawUTF8(), qorm::bench::threeMinutesOfStereo(), fromRate, 32); }
};

SameFile& sameFile()
{
    // Built on first use and shared by both benchmarks, which call this before their loops, so
    // writing the input is not timed. The temporary files are deleted when the program ends.
    static SameFile file;
    return file;
}

void araResampledReaderSameFile (benchmark::State& state)
{
    auto& file = sameFile();
    for (auto _ : state)
        if (convertFile (file.in.getFile().getFullPathName().toRawUTF8(), file.out.getFile().getFullPathName().toRawUTF8()) != 0)
            state.SkipWithError ("the conversion failed");
}
BENCHMARK (araResampledReaderSameFile)->Unit (benchmark::kMillisecond)->UseRealTime();

void soxSameFile (benchmark::State& state)
{
    auto& file = sameFile();
    for (auto _ : state)
    {
        juce::ChildProcess sox;
        // The output is 32-bit float at 48 kHz, like that of convertFile. The checks stop at the
        // first failure, so the exit code is read only once sox has finished, within two minutes.
        if (! sox.start (juce::StringArray { "sox", file.in.getFile().getFullPathName(), "-b", "32", "-e", "floating-point",
                                             file.out.getFile().getFullPathName(), "rate", "48000" })
            || ! sox.waitForProcessToFinish (120000) || sox.getExitCode() != 0)
        {
            state.SkipWithError ("sox is not available");
            break;
        }
    }
}
// The conversion runs in another process, so wall-clock time is needed to count it.
BENCHMARK (soxSameFile)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    return qorm::bench::runFileModeOrBenchmarks (argc, argv, convertFile);
}
