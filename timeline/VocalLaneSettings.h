#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The standalone vocal lane: volume, reverb send, and a delay synchronised to the
// session tempo by a note value, with its feedback and the reverb's decay. Its tempo
// is the session tempo.
struct VocalLaneSettings
{
    float volume = 1.0f;      // 0..1
    float reverb = 0.0f;      // 0..1
    float delay = 0.0f;       // 0..1
    float tempo = 120.0f;     // 40..240 BPM
    int note = 2;             // 0..7, an index of noteDivisionNames ("1/4")
    float feedback = 0.28f;   // 0..0.75
    float decay = 1.6f;       // 0.8..8 seconds

    // False when a float field is NaN or infinite or note is outside 0..7.
    bool isFinite() const noexcept;
    // Every field limited to its range; a non-finite feedback becomes 0.28 and a
    // non-finite decay 1.6 (callers guard the others with isFinite).
    VocalLaneSettings clamped() const noexcept;

    // Length of the delay's note value at this tempo.
    double noteSeconds() const noexcept;
    double delaySamples (double sampleRate) const noexcept;

    // {"volume", "reverb", "delay", "tempo", "note" (its name), "feedback", "decay"},
    // the numbers as stored.
    juce::var toJson() const;
    // Missing members take their defaults, an unknown note name "1/4"; any non-finite
    // number gives the default settings; the rest is clamped.
    static VocalLaneSettings fromJson (const juce::var& json);

    bool operator== (const VocalLaneSettings& o) const noexcept;   // test seam
    bool operator!= (const VocalLaneSettings& o) const noexcept { return ! (*this == o); }   // test seam
};

// "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/8D", "1/8T".
extern const char* const noteDivisionNames[8];

// x limited to 0..1; NaN and both infinities give 0.
float clampUnit (float x) noexcept;
// Index 0..7 of an exact division name, -1 when unknown.
int noteDivisionIndex (const juce::String& name) noexcept;
} // namespace qorm
