/*
 * Estimates whether a voice recording sits in a lower or higher register, in the background for a
 * file or directly for a buffer in memory. requestStatus stores a new key and path under the
 * shared lock and wakes the worker, which reads up to eight segments, brings them to 8 kHz,
 * gathers pitch values and publishes a JSON status. Two generation counters link the sides: a job
 * is due while they differ and the key is not empty, and its result is published if its generation
 * is still the requested one.
 */
#include "timeline/SourceRegisterAnalysis.h"

#include "core/AudioFormats.h"
#include "core/JsonValues.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
constexpr double minimumRate = 8000.0, maximumRate = 384000.0;
constexpr int maximumSegments = 8;                        // one second each
constexpr int64_t maximumReadableSamples = 33554432;      // length x min(channels, 2)
constexpr int maximumChannels = 64;

bool isUsableRate (double rate) { return std::isfinite (rate) && rate >= minimumRate && rate <= maximumRate; }

// Segment i of n, each of `segment` samples, spread evenly from the start to the end.
struct Segments
{
    int count = 0;
    int64_t length = 0;

    // The count is the length in seconds, rounded up and held between 1 and 8: 10 s at 44100 Hz
    // gives 8 segments of 44100 samples. A recording shorter than a second becomes one segment of
    // its whole length.
    Segments (int64_t total, double rate)
        : count ((int) std::clamp<double> (std::ceil ((double) total / rate), 1.0, maximumSegments)),
          length (std::min<int64_t> (total, (int64_t) rate)),
          totalSamples (total)
    {
    }

    // The last segment ends exactly at the end of the recording: for 441000 samples at 44100 Hz
    // the starts lie 56700 apart and start (7) is 396900. A 1.5 s recording gets starts 0 and
    // 22050, so its two segments overlap. The case of one segment avoids a division by zero.
    int64_t start (int i) const { return count == 1 ? 0 : (totalSamples - length) * i / (count - 1); }

private:
    int64_t totalSamples;
};

juce::String statusWordFor (const RegisterSummary& summary)
{
    return summary.registerKind == 1 || summary.registerKind == 2 ? "ready" : "uncertain";
}
} // namespace

struct SourceRegisterAnalysis::State
{
    juce::CriticalSection lock;
    juce::String key;
    juce::String filePath;
    // Raised when the key changes; 0 means that no key was ever stored, so run can use 0 as its
    // mark for "no job".
    int64_t requestGeneration = 0;
    int64_t completedGeneration = 0;
    bool started = false;
    juce::var status;
};

class SourceRegisterAnalysis::Worker : public juce::Thread
{
public:
    explicit Worker (std::shared_ptr<State> sharedState)
        : juce::Thread ("QORM source register"), state (std::move (sharedState))
    {
        registerAudioFormats (formats);
    }

    ~Worker() override
    {
        // The exit flag has to be set before notify, or the woken thread would go back to its
        // unlimited wait. Joining here keeps the members alive for as long as run uses them.
        signalThreadShouldExit();
        notify();
        waitForThreadToExit (-1);   // polls every 2 ms, no time limit
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            juce::String path;
            int64_t generation = 0;
            {
                // Path and generation are copied together so that they belong to the same request;
                // the slow file work then runs without the lock.
                const juce::ScopedLock sl (state->lock);
                if (state->key.isNotEmpty() && state->requestGeneration != state->completedGeneration)
                {
                    path = state->filePath;
                    generation = state->requestGeneration;
                }
            }
            if (generation == 0)
            {
                // A notify that arrives between the check above and this wait is not lost, because
                // the thread's event stays signalled until a wait consumes it.
                wait (-1);
                continue;
            }

            const auto summary = analyseFile (path, generation).summarize();
            const auto json = makeRegisterStatusJson (statusWordFor (summary), summary);

            const juce::ScopedLock sl (state->lock);
            // A superseded analysis may have stopped halfway, so its summary is dropped here and
            // the loop looks for the newer request.
            if (! threadShouldExit() && state->requestGeneration == generation)
            {
                state->status = json;
                state->completedGeneration = generation;
            }
        }
    }

private:
    bool isCurrent (int64_t generation) const
    {
        if (threadShouldExit())
            return false;
        const juce::ScopedLock sl (state->lock);
        return state->requestGeneration == generation;
    }

    RegisterPitchTrack analyseFile (const juce::String& path, int64_t generation)
    {
        // Refusals below return this track without values, so a file that cannot be used takes the
        // same route through summarize as one that was read.
        RegisterPitchTrack track;
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (juce::File::isAbsolutePath (path))
            reader.reset (formats.createReaderFor (juce::File (path)));
        if (reader == nullptr)
            return track;

        const auto rate = reader->sampleRate;
        const auto channels = (int64_t) reader->numChannels;
        const auto length = reader->lengthInSamples;
        if (! isUsableRate (rate) || channels < 1 || channels > maximumChannels || length <= 0
            || length * std::min<int64_t> (channels, 2) > maximumReadableSamples
            || ! claimedLengthFits (*reader, juce::File (path).getSize()))
            return track;

        const Segments segments (length, rate);
        juce::AudioBuffer<float> segment (1, (int) segments.length);
        const std::function<bool()> mayContinue = [this, generation] { return isCurrent (generation); };
        for (int i = 0; i < segments.count && isCurrent (generation); ++i)
        {
            // Fills the mono buffer from the reader's left channel. A failed read ends the loop
            // but keeps the values of earlier segments.
            if (! reader->read (&segment, 0, (int) segments.length, segments.start (i), true, false))
                break;
            estimateFramePitches (downsampleTo8kHz (segment.getReadPointer (0), segments.length, rate), track,
                                  mayContinue);
        }
        return track;
    }

    std::shared_ptr<State> state;
    juce::AudioFormatManager formats;
};

//==============================================================================
SourceRegisterAnalysis::SourceRegisterAnalysis() : state (std::make_shared<State>())
{
    worker = std::make_unique<Worker> (state);
    {
        const juce::ScopedLock sl (state->lock);
        state->status = makeRegisterStatusJson ("unavailable", {});
    }
    const auto started = worker->startThread (juce::Thread::Priority::low);
    const juce::ScopedLock sl (state->lock);
    state->started = started;
}

SourceRegisterAnalysis::~SourceRegisterAnalysis() { worker.reset(); }

juce::var SourceRegisterAnalysis::requestStatus (const juce::String& filePath, const juce::String& key)
{
    juce::var current;
    bool wake = false;
    {
        const juce::ScopedLock sl (state->lock);
        // Only the key is compared, so a different path under the same key does not start a new
        // analysis.
        if (key != state->key)
        {
            state->key = key;
            state->filePath = filePath;
            ++state->requestGeneration;
            const auto word = key.isEmpty() ? "unavailable" : state->started ? "analysing" : "uncertain";
            state->status = makeRegisterStatusJson (word, {});
            wake = true;
        }
        current = cloneJsonValue (state->status);
    }
    if (wake)
        worker->notify();
    return current;
}

juce::var referenceRegisterState (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto total = (int64_t) audio.getNumSamples();
    if (total <= 0 || audio.getNumChannels() < 1 || ! isUsableRate (sampleRate))
        return makeRegisterStatusJson ("uncertain", {});

    RegisterPitchTrack track;
    const Segments segments (total, sampleRate);
    for (int i = 0; i < segments.count; ++i)
        track.analyse (downsampleTo8kHz (audio.getReadPointer (0) + segments.start (i), segments.length, sampleRate));

    const auto summary = track.summarize();
    return makeRegisterStatusJson (statusWordFor (summary), summary);
}
} // namespace qorm
