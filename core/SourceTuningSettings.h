#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// One source-tuning choice: how strongly the pitch is pulled towards a key and scale.
// Every value goes through the clamping constructor, so the ranges always hold:
// strength 0..1 (0 = no tuning), key 0..11 (0 = C, sharps only), scale "maj", "min"
// or "chromatic".
class SourceTuningSettings
{
public:
    SourceTuningSettings() = default;
    SourceTuningSettings (float strength, int key, const juce::String& scale);

    float strength() const noexcept { return strengthValue; }
    int key() const noexcept { return keyValue; }
    const juce::String& scale() const noexcept { return scaleValue; }

    // Equal when neither tunes, or when strengths and scales agree and, outside
    // "chromatic", the keys too.
    bool operator== (const SourceTuningSettings& other) const;
    bool operator!= (const SourceTuningSettings& other) const { return ! (*this == other); }

    // Reads "sourceTuning", "sourceTuningKey" and "sourceTuningScale" of an enclosing
    // object; anything missing takes the default and out-of-range values are clamped.
    static SourceTuningSettings fromJson (const juce::var& json);

    // Sets the three members on the object, in that order, replacing existing ones.
    void writeTo (const juce::var& object) const;
    void writeTo (juce::DynamicObject& object) const;

    // "Cmaj", "F#min", ...; empty when the tuning names no key (off or chromatic).
    juce::String keyLabel() const;

    // A harmony voice label "<prefix> - (<key> <interval>)" with its key replaced by
    // keyLabel(); any other label comes back unchanged.
    juce::String relabelVoice (const juce::String& voiceLabel) const;

    // A deep copy of a selection or service job settings with every harmony key set
    // to keyLabel(). Without a key label, or for a non-object, the value itself.
    juce::var applyHarmonyKey (const juce::var& settings) const;

private:
    float strengthValue = 0.0f;
    int keyValue = 0;
    juce::String scaleValue { "chromatic" };
};

namespace detail
{
// A strength read as a double, narrowed to a float without the undefined behaviour of
// an out-of-range conversion: beyond the float range it becomes an infinity, which
// the constructor turns into 0, as an IEEE conversion would.
float narrowedStrength (double strength) noexcept;
} // namespace detail
} // namespace qorm
