#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The tempo and key found in a backing track, or the sentence that says why there is
// none. Its JSON is saved with the track, so a later load reuses it while current.
struct BackingTrackAnalysis
{
    double tempo = 0.0;             // beats per minute; "bpm" in JSON
    double tempoConfidence = 0.0;   // 0 to 1
    double keyConfidence = 0.0;     // 0 to 1
    int key = -1;                   // pitch class 0 (C) to 11 (B); -1 for none
    juce::String scale;             // "maj" or "min" when a key is known
    juce::String notice;            // set when no automatic analysis was made
    bool keyCandidate = false;      // offer the key even below the confident threshold

    // Names the analyser whose results count as current; a saved analysis of any
    // other revision is made again.
    static constexpr const char* revision = "beat-this-small0-keynet-notes-2";

    // Confident enough to become the session tempo.
    bool hasReliableTempo() const noexcept;
    // Confident enough to offer as the tuning key (or offered as a candidate).
    bool hasUsableKey() const noexcept;

    // {"revision", "bpm", "tempoConfidence", "key", "scale", "keyConfidence",
    //  "keyCandidate", "notice"}.
    juce::var toJson() const;

    // The document is of this revision and carries no notice.
    static bool isCurrent (const juce::var& json);
    // The saved analysis, or the default one when it is not current or holds a
    // non-finite number.
    static BackingTrackAnalysis fromJson (const juce::var& json);
};
} // namespace qorm
