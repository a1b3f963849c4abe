#pragma once

#include "timeline/RegisterPitchTrack.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

namespace qorm
{
// Whether a recorded voice sits low or high, estimated on the "QORM source register"
// thread from at most eight one-second segments of the recording file, and kept as
// the newest register status object. Asked again with the same key, it answers from
// what it has; a new key starts a new analysis and supersedes a running one.
class SourceRegisterAnalysis
{
public:
    SourceRegisterAnalysis();
    ~SourceRegisterAnalysis();

    // A copy of the current status object; a key different from the stored one first
    // stores key and path and reports "analysing" ("unavailable" for an empty key,
    // "uncertain" when the worker could not start).
    juce::var requestStatus (const juce::String& filePath, const juce::String& key);

private:
    struct State;
    class Worker;

    std::shared_ptr<State> state;
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (SourceRegisterAnalysis)
};

// The same analysis, done at once, of a reference recording held in memory: "ready"
// with a register, else "uncertain".
juce::var referenceRegisterState (const juce::AudioBuffer<float>& audio, double sampleRate);
} // namespace qorm
