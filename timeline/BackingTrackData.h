#pragma once

#include "core/ClipTrimState.h"
#include "timeline/BackingTrackAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qorm
{
// A backing track's place on the timeline is a clip's placement.
using ClipPlacement = ClipTrimState;

// Seconds from 0 to one day, the range a timeline position may take.
bool isValidTimelineStart (double seconds) noexcept;

// A decoded backing track with its placement and analysis. Immutable once published:
// a change is made on a copy (which shares the decoded audio) that then replaces the
// published one whole, so the audio thread can read it through a shared pointer.
struct BackingTrackData
{
    std::shared_ptr<juce::AudioBuffer<float>> audio;   // 1 or 2 channels at sampleRate; never written once shared
    juce::String id;     // the local copy of the file is named after it
    juce::String path;   // the file the audio was decoded from
    juce::String name;
    double sampleRate = 44100.0;
    double start = 0.0;         // timeline seconds of the first played sample
    double sourceStart = 0.0;   // seconds into audio of the first played sample
    double duration = -1.0;     // played seconds; negative plays to the end of the audio
    bool trimmed = false;
    BackingTrackAnalysis analysis;
    bool hasAnalysis = false;
    std::vector<std::pair<float, float>> waveform;   // (min, max) overview for drawing

    // duration, or the whole audio when it is negative (0 without audio).
    double resolvedDuration() const noexcept;
    // Timeline end in seconds, on the sample grid.
    double endSeconds() const noexcept;
    ClipPlacement placement() const noexcept;

    // Applies a placement that fits the audio: start within a day, a played range of at
    // least one sample that ends at most one sample past the audio (it is cut to the
    // audio's end). start and both ends snap to the sample grid. False leaves the
    // track unchanged.
    bool setPlacement (const ClipPlacement& placement) noexcept;

    // Reads "start", "sourceStart", "duration" (default the whole audio) and "trimmed"
    // and applies them with setPlacement.
    bool readJson (const juce::var& json);

    // {"id", "path", "name", "start", "sourceStart", "duration" (resolved), "trimmed"}
    // and "analysis" once analysed.
    juce::var toJson() const;

    // Audio thread: adds the track's part of the timeline block that starts at
    // timelineSample into output. The gain comes from gainRamp when given (which moves
    // on by exactly one block, heard or not), else from gain. No allocation, no lock.
    void render (juce::AudioBuffer<float>& output, int64_t timelineSample,
                 juce::LinearSmoothedValue<float>* gainRamp, float gain) const noexcept;
};
} // namespace qorm
