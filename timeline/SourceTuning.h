#pragma once

#include "core/SourceTuningSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qorm
{
// Offline pitch correction of a clip's recording towards a key and scale, and the
// low-priority worker that runs it for the timeline. The worker keeps only the newest
// request; a result is tagged with its request's generation and the owner accepts it
// only while that generation is the one it asked for last.
class SourceTuning : public juce::Thread
{
public:
    // The 10 ms pitch track of one source buffer.
    struct PitchAnalysis
    {
        const juce::AudioBuffer<float>* source = nullptr;   // identity only, not owned
        double sampleRate = 0.0;
        int numSamples = 0;
        std::vector<double> pitchesHz;   // one per 10 ms frame, 0 where no pitch was found
    };

    struct Result
    {
        uint64_t generation = 0;
        std::shared_ptr<const juce::AudioBuffer<float>> tuned;   // empty: failed or refused
    };

    SourceTuning();
    ~SourceTuning() override;

    // Supersedes any pending request, render in progress and stored result; returns this
    // request's generation. The shared form keeps the buffer, which nobody may write
    // while the worker holds it; the other copies it first.
    uint64_t request (std::shared_ptr<const juce::AudioBuffer<float>> buffer, double sampleRate,
                      const SourceTuningSettings& settings);
    uint64_t request (const juce::AudioBuffer<float>& buffer, double sampleRate, const SourceTuningSettings& settings);
    // Drops the pending request and the stored result; a render in progress stops.
    void cancel();
    // Moves the stored result out.
    std::optional<Result> takeResult();

    // A tuned copy of the source, or empty when the input is out of range, holds a
    // non-finite sample, or shouldContinue returned false. For strength 0 the copy
    // keeps every channel; otherwise it is one channel made from the first.
    static std::shared_ptr<const juce::AudioBuffer<float>> render (
        const juce::AudioBuffer<float>& source, double sampleRate, const SourceTuningSettings& settings,
        const std::function<bool()>& shouldContinue, std::shared_ptr<const PitchAnalysis> analysis = {},
        const std::function<void (float)>& progress = {});

    // The pitch track of the source's first channel; empty on the same failures.
    static std::shared_ptr<const PitchAnalysis> analyse (const juce::AudioBuffer<float>& source, double sampleRate,
                                                         const std::function<bool()>& shouldContinue,
                                                         const std::function<void (float)>& progress = {});

private:
    struct Request
    {
        uint64_t generation = 0;
        std::shared_ptr<const juce::AudioBuffer<float>> buffer;
        double sampleRate = 0.0;
        SourceTuningSettings settings;
    };

    void run() override;

    juce::CriticalSection lock;
    std::optional<Request> pending;
    std::optional<Result> result;
    std::atomic<uint64_t> generation { 0 };
    bool started = false;

    JUCE_DECLARE_NON_COPYABLE (SourceTuning)
};
} // namespace qorm
