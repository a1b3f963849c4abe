// The job thread's audio steps on three minutes of stereo: FLAC upload encode,
// FLAC result decode (checked), and the resample-and-fit of a result to its clip.
#include "cloud/JobAudioBodies.h"
#include "core/Wav16.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr int seconds = 180;

// A voice-like signal: a few partials with vibrato and a little noise, so the
// encoder has real work to do.
juce::AudioBuffer<float> vocalLike (double rate)
{
    const int length = (int) rate * seconds;
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (42);

    for (int c = 0; c < 2; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        double phase = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / rate;
            phase += juce::MathConstants<double>::twoPi * (220.0 + 6.0 * std::sin (5.0 * t)) / rate;
            const auto voice = 0.3 * std::sin (phase) + 0.15 * std::sin (2 * phase + c) + 0.08 * std::sin (3 * phase);
            out[i] = (float) (voice * (0.6 + 0.4 * std::sin (0.5 * t)) + 0.01 * (random.nextFloat() - 0.5f));
        }
    }

    return buffer;
}

const juce::MemoryBlock& uploadWav()
{
    static const auto wav = qorm::encodeWav16 (vocalLike (44100), 44100);
    return wav;
}

void encodeUpload (benchmark::State& state)
{
    const auto& wav = uploadWav();
    juce::MemoryBlock flac;

    for (auto _ : state)
    {
        if (! qorm::encodeFlacUpload (wav, flac))
            state.SkipWithError ("encode failed");
        benchmark::DoNotOptimize (flac.getData());
    }

    state.counters["ratio"] = (double) flac.getSize() / (double) wav.getSize();
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) wav.getSize());
}

void decodeResult (benchmark::State& state)
{
    juce::MemoryBlock flac, wav;
    qorm::encodeFlacUpload (uploadWav(), flac);

    for (auto _ : state)
    {
        if (! qorm::decodeFlacResultToWav (flac, wav))
            state.SkipWithError ("decode failed");
        benchmark::DoNotOptimize (wav.getData());
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) wav.getSize());
}

void conformResult (benchmark::State& state)
{
    const auto result = vocalLike (44100);
    const auto reference = vocalLike (48000);

    for (auto _ : state)
    {
        auto fitted = qorm::conformResultToClip (result, 44100, 48000, reference, reference.getNumSamples(), 2, false);
        benchmark::DoNotOptimize (fitted.getReadPointer (0));
    }
}
} // namespace

// The decode and the fit run part of their work on threads of their own: they are
// timed by the clock, not by the calling thread's processor time.
BENCHMARK (encodeUpload)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (decodeResult)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK (conformResult)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK_MAIN();
