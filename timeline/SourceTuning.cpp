/*
 * Tunes a recording towards a key and scale by tracking its pitch, turning the track into a curve
 * of semitone shifts, and mixing a pitch-shifted signal with the dry one. request places a job in
 * a single slot, run takes it and calls render, and takeResult hands over the outcome. The
 * generation counter ties these together: raising it makes a running render stop at its next check
 * and keeps its result from being stored. The static analyse and render touch no worker state, so
 * they can also be called directly, and a finished analysis can be passed to render again.
 */
#include "timeline/SourceTuning.h"

#include "timeline/NoteTargetTracker.h"
#include "timeline/PitchDetector.h"

#include <signalsmith-stretch/signalsmith-stretch.h>

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
using TunedBuffer = std::shared_ptr<const juce::AudioBuffer<float>>;

constexpr double minimumRate = 8000.0, maximumRate = 384000.0;
constexpr int64_t maximumSourceBytes = 134217728;   // 128 MiB of float samples
constexpr int framesPerHop = 80;                    // 10 ms at 8 kHz
constexpr int stretchBlock = 128;                   // samples per transpose update
constexpr int cancelCheckInterval = 4096;
constexpr float peakCeiling = 0.999f;

// The size limit counts four bytes per sample over the channels: 33554432 samples in mono,
// 16777216 per channel in stereo. An empty shouldContinue is refused, so the code after this check
// can call it freely.
bool acceptsInput (const juce::AudioBuffer<float>& source, double rate, const std::function<bool()>& shouldContinue)
{
    const auto channels = source.getNumChannels();
    const auto samples = source.getNumSamples();
    return samples > 0 && (channels == 1 || channels == 2) && std::isfinite (rate) && rate >= minimumRate
           && rate <= maximumRate && (int64_t) channels * samples * 4 <= maximumSourceBytes && shouldContinue
           && shouldContinue();
}

void report (const std::function<void (float)>& progress, double value)
{
    if (progress)
        progress ((float) value);
}

// Rounds up so that a last partial step still gets a sample: at 8 kHz, 44100 samples at 44100 Hz
// give 8000, and one sample more gives 8001.
int64_t analysisLength (int numSamples, double rate)
{
    return (int64_t) std::ceil ((double) numSamples * pitchDetectorRate / rate);
}

TunedBuffer firstChannelCopy (const juce::AudioBuffer<float>& source)
{
    auto copy = std::make_shared<juce::AudioBuffer<float>> (1, source.getNumSamples());
    copy->copyFrom (0, 0, source, 0, 0, source.getNumSamples());
    return copy;
}
} // namespace

//==============================================================================
SourceTuning::SourceTuning() : juce::Thread ("QORM source tuning")
{
    started = startThread (juce::Thread::Priority::low);
}

SourceTuning::~SourceTuning()
{
    // The flag must be set before cancel, whose notify wakes the thread: without it the loop would
    // find no job and wait again. cancel also raises the generation, and the join must come before
    // the members used by run are destroyed.
    signalThreadShouldExit();
    cancel();
    waitForThreadToExit (-1);   // polls every 2 ms, no time limit
}

uint64_t SourceTuning::request (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                const SourceTuningSettings& settings)
{
    // The copy is made before taking the lock, so the worker never waits on it.
    std::shared_ptr<juce::AudioBuffer<float>> copy;
    if (started)
    {
        try
        {
            copy = std::make_shared<juce::AudioBuffer<float>>();
            copy->makeCopyOf (buffer);
        }
        catch (const std::bad_alloc&)
        {
            // A failed allocation leaves a null buffer, which the other overload answers at once
            // with an empty result.
            copy.reset();
        }
    }
    return request (std::shared_ptr<const juce::AudioBuffer<float>> (std::move (copy)), sampleRate, settings);
}

uint64_t SourceTuning::request (std::shared_ptr<const juce::AudioBuffer<float>> buffer, double sampleRate,
                                const SourceTuningSettings& settings)
{
    uint64_t requestGeneration = 0;
    {
        const juce::ScopedLock sl (lock);
        // Raising the generation and clearing the old result under one lock means that takeResult
        // cannot return an older request's audio afterwards.
        requestGeneration = ++generation;
        result.reset();
        if (started && buffer != nullptr)
        {
            pending = Request { requestGeneration, std::move (buffer), sampleRate, settings };
        }
        else
        {
            pending.reset();
            // Without a worker or a buffer the request is answered here, so the owner gets a
            // failure to collect instead of waiting for a render that will not come.
            result = Result { requestGeneration, {} };
        }
    }
    notify();
    return requestGeneration;
}

void SourceTuning::cancel()
{
    {
        const juce::ScopedLock sl (lock);
        ++generation;
        pending.reset();
        result.reset();
    }
    notify();
}

std::optional<SourceTuning::Result> SourceTuning::takeResult()
{
    const juce::ScopedLock sl (lock);
    auto taken = std::move (result);
    // Moving from an optional leaves it engaged, so without this reset a second call would return
    // a Result with an emptied buffer.
    result.reset();
    return taken;
}

void SourceTuning::run()
{
    while (! threadShouldExit())
    {
        std::optional<Request> job;
        {
            const juce::ScopedLock sl (lock);
            job = std::move (pending);
            // The moved-from optional still holds a value; left in place, it would be taken as
            // another job with a null buffer.
            pending.reset();
        }

        if (! job.has_value())
        {
            wait (-1);
            continue;
        }

        const auto jobGeneration = job->generation;
        // Checked often during a render, so it reads the atomic generation without taking the
        // lock.
        const std::function<bool()> shouldContinue = [this, jobGeneration]
        { return ! threadShouldExit() && generation.load() == jobGeneration; };

        TunedBuffer tuned;
        try
        {
            tuned = render (*job->buffer, job->sampleRate, job->settings, shouldContinue);
        }
        catch (...)
        {
            // An exception, such as a failed allocation, becomes an empty result instead of
            // leaving the thread function.
            tuned.reset();
        }
        job.reset();   // the buffer goes before the next wait

        const juce::ScopedLock sl (lock);
        // request and cancel change the generation under this same lock, so a stale result cannot
        // slip in between the comparison and the store.
        if (! threadShouldExit() && generation.load() == jobGeneration)
            result = Result { jobGeneration, std::move (tuned) };
    }
}

//==============================================================================
std::shared_ptr<const SourceTuning::PitchAnalysis> SourceTuning::analyse (
    const juce::AudioBuffer<float>& source, double sampleRate, const std::function<bool()>& shouldContinue,
    const std::function<void (float)>& progress)
{
    if (! acceptsInput (source, sampleRate, shouldContinue))
        return {};

    const auto n = source.getNumSamples();
    const auto* samples = source.getReadPointer (0);
    const auto m = analysisLength (n, sampleRate);

    std::vector<float> signal ((size_t) m);
    for (int64_t d = 0; d < m; ++d)
    {
        if (d % cancelCheckInterval == 0 && ! shouldContinue())
            return {};
        signal[(size_t) d] = boxAverageAt8kHz (samples, n, sampleRate, d);
        // One non-finite sample would spoil the detector windows that contain it, so the whole
        // analysis is given up.
        if (! std::isfinite (signal[(size_t) d]))
            return {};
    }

    auto analysis = std::make_shared<PitchAnalysis>();
    analysis->source = &source;
    analysis->sampleRate = sampleRate;
    analysis->numSamples = n;

    // Frame i is centred on sample 80 * i of the 8 kHz signal. One second has 8000 samples and
    // gives 102 frames, with frame 100 centred on the end and one more beyond it.
    const auto frames = (int) (m / framesPerHop + 2);
    analysis->pitchesHz.assign ((size_t) frames, 0.0);

    float window[pitchDetectorWindow];
    for (int i = 0; i < frames; ++i)
    {
        report (progress, (double) i / frames);
        if (! shouldContinue())
            return {};

        const auto start = (int64_t) framesPerHop * i - pitchDetectorWindow / 2;
        for (int k = 0; k < pitchDetectorWindow; ++k)
        {
            const auto at = start + k;
            // Windows reaching past either end are filled with zeros; frame 0 has its first half
            // before the recording.
            window[k] = at >= 0 && at < m ? signal[(size_t) at] : 0.0f;
        }

        // Windows at or below the silence threshold skip the detector and keep the 0.0 that marks
        // a frame without pitch.
        if (pitchWindowVariance (window) > pitchDetectorSilence)
            analysis->pitchesHz[(size_t) i] = detectPitch (window, tuningPitchDetector);
    }

    report (progress, 1.0);
    if (! shouldContinue())
        return {};
    return analysis;
}

std::shared_ptr<const juce::AudioBuffer<float>> SourceTuning::render (
    const juce::AudioBuffer<float>& source, double sampleRate, const SourceTuningSettings& settings,
    const std::function<bool()>& shouldContinue, std::shared_ptr<const PitchAnalysis> analysis,
    const std::function<void (float)>& progress)
{
    if (! acceptsInput (source, sampleRate, shouldContinue))
        return {};

    const auto strength = settings.strength();
    if (strength == 0.0f)
    {
        report (progress, 1.0);
        return std::make_shared<juce::AudioBuffer<float>> (source);
    }

    const auto n = source.getNumSamples();
    // A supplied analysis is used only if it names this very buffer with the same rate and length.
    // The samples are not compared, so a caller that changes them must not pass the old analysis.
    if (analysis == nullptr || analysis->source != &source || analysis->sampleRate != sampleRate
        || analysis->numSamples != n)
    {
        std::function<void (float)> scaled;
        // The analysis takes the first 0.3 of the progress range, the stretch loop the next 0.65.
        if (progress)
            scaled = [&progress] (float p) { progress (0.3f * p); };
        analysis = analyse (source, sampleRate, shouldContinue, scaled);
    }
    if (analysis == nullptr || analysis->pitchesHz.empty() || ! shouldContinue())
        return {};

    // Target curve: one smoothed shift per 10 ms frame.
    const auto frames = (int) analysis->pitchesHz.size();
    std::vector<float> curve ((size_t) frames);
    std::vector<uint8_t> voiced ((size_t) frames);
    const auto mask = scaleMaskForName (settings.scale());
    NoteTargetTracker tracker;
    bool anyVoiced = false;
    for (int i = 0; i < frames; ++i)
    {
        if (! shouldContinue())
            return {};
        // The tracker carries its state from frame to frame, so the frames must be fed in order,
        // and shift is read after advance.
        voiced[(size_t) i] = tracker.advance (analysis->pitchesHz[(size_t) i], strength, settings.key(), mask) ? 1 : 0;
        anyVoiced = anyVoiced || voiced[(size_t) i] != 0;
        curve[(size_t) i] = (float) tracker.shift;
    }

    if (! anyVoiced)
    {
        report (progress, 1.0);
        return firstChannelCopy (source);
    }

    // Pitch shifting, the transpose following the curve every 128 samples.
    signalsmith::stretch::SignalsmithStretch<float> stretch;
    stretch.presetDefault (1, (float) sampleRate, false);
    stretch.setFormantFactor (1.0f, true);
    stretch.setFormantBase ((float) (200.0 / sampleRate));
    // The latencies depend on the block sizes set by the preset, so they are read after it.
    const auto inputLatency = stretch.inputLatency();
    const auto latency = (int64_t) inputLatency + stretch.outputLatency();

    // Source sample i leaves the stretcher at i + latency, so the input is followed by zeros that
    // push the last samples out.
    const auto total = (int64_t) n + latency + stretchBlock;
    std::vector<float> input ((size_t) total, 0.0f), output ((size_t) total, 0.0f);
    std::copy (source.getReadPointer (0), source.getReadPointer (0) + n, input.begin());

    for (int64_t p = 0; p < total; p += stretchBlock)
    {
        if (! shouldContinue())
            return {};
        report (progress, 0.3 + 0.65 * (double) p / (double) total);

        const auto length = (int) std::min<int64_t> (stretchBlock, total - p);
        // Subtracting the input latency picks the curve position for the audio now being processed
        // rather than for the samples being fed. At 48000 Hz a frame is 480 samples, so an offset
        // of 1200 gives position 2.5, halfway between curve[2] and curve[3]. The clamp holds the
        // first value during the initial latency and the last one through the tail.
        const auto position = std::clamp ((double) (p - inputLatency) * pitchDetectorRate / sampleRate / framesPerHop,
                                          0.0, (double) (frames - 1));
        const auto k0 = (int) std::floor (position);
        const auto k1 = std::min (k0 + 1, frames - 1);
        const auto semitones = curve[(size_t) k0] + (curve[(size_t) k1] - curve[(size_t) k0]) * (position - k0);
        stretch.setTransposeSemitones ((float) semitones);

        float* in[] = { input.data() + p };
        float* out[] = { output.data() + p };
        // Equal input and output lengths change the pitch but not the duration.
        stretch.process (in, length, out, length);
    }

    // Shifted signal where voiced, dry elsewhere, with 10 ms transitions.
    auto tuned = std::make_shared<juce::AudioBuffer<float>> (1, n);
    const auto* dry = source.getReadPointer (0);
    auto* destination = tuned->getWritePointer (0);
    // One-pole smoothing with a 10 ms time constant: at 48000 Hz a is about 0.00208, and g covers
    // about 63 % of a voiced change in 480 samples.
    const auto a = 1.0 - std::exp (-1.0 / (0.01 * sampleRate));
    double g = 0.0;
    double peak = 0.0;
    for (int i = 0; i < n; ++i)
    {
        if (i % cancelCheckInterval == 0 && ! shouldContinue())
            return {};
        const auto j = std::min ((int) ((double) i * pitchDetectorRate / sampleRate / framesPerHop), frames - 1);
        g += ((double) voiced[(size_t) j] - g) * a;
        // Reading the output at i + latency lines it up with dry[i]; without the offset the
        // crossfade would mix two different moments.
        const auto value = (float) ((1.0 - g) * dry[i] + g * output[(size_t) (i + latency)]);
        if (! std::isfinite (value))
            return {};
        destination[i] = value;
        peak = std::max (peak, (double) std::abs (value));
    }

    // One gain for the whole clip keeps its dynamics: a peak of 1.25 gives 0.999 / 1.25 = 0.7992.
    // Quieter clips keep their level.
    if (peak > peakCeiling)
    {
        const auto gain = (double) peakCeiling / peak;
        for (int i = 0; i < n; ++i)
            destination[i] = (float) (destination[i] * gain);
    }

    report (progress, 1.0);
    return tuned;
}
} // namespace qorm
