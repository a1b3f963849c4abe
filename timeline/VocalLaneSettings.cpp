/*
 * Holds the vocal lane's limits and its conversions between settings, time and JSON. Saved
 * settings pass through fromJson, which fills gaps from the defaults, rejects the whole set on a
 * non-finite number, and only then clamps. Delay lengths derive from the note's beat count and the
 * tempo. The beat table, the name table and the note field share one index order, so a division
 * must keep its place in both tables.
 */
#include "timeline/VocalLaneSettings.h"

#include "core/SourceTuningSettings.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
// Quarter notes per division.
constexpr double noteBeats[8] = { 4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 0.75, 1.0 / 3.0 };

// The fallbacks for a non-finite feedback or decay, equal to the member initialisers in the
// struct; keep the two in step.
constexpr float defaultFeedback = 0.28f, defaultDecay = 1.6f;

bool finite (float x) noexcept { return std::isfinite (x); }
} // namespace

const char* const noteDivisionNames[8] = { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/8D", "1/8T" };

// The finite test comes first because std::clamp hands a NaN straight back.
float clampUnit (float x) noexcept { return finite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f; }

int noteDivisionIndex (const juce::String& name) noexcept
{
    for (int i = 0; i < 8; ++i)
        if (name == noteDivisionNames[i])
            return i;
    return -1;
}

bool VocalLaneSettings::isFinite() const noexcept
{
    // Infinities are refused here too, though clamping alone would turn an infinite tempo into 40
    // or 240.
    return finite (volume) && finite (reverb) && finite (delay) && finite (tempo) && finite (feedback) && finite (decay)
           && note >= 0 && note <= 7;
}

VocalLaneSettings VocalLaneSettings::clamped() const noexcept
{
    VocalLaneSettings s;
    s.volume = clampUnit (volume);
    s.reverb = clampUnit (reverb);
    s.delay = clampUnit (delay);
    // No fallback here: a NaN tempo survives the clamp, so isFinite has to be checked beforehand.
    s.tempo = std::clamp (tempo, 40.0f, 240.0f);
    s.note = std::clamp (note, 0, 7);
    s.feedback = finite (feedback) ? std::clamp (feedback, 0.0f, 0.75f) : defaultFeedback;
    s.decay = finite (decay) ? std::clamp (decay, 0.8f, 8.0f) : defaultDecay;
    return s;
}

// Beats times seconds per beat: "1/8D" at 120 BPM is 0.75 * 60 / 120 = 0.375 s, or 18000 samples
// at 48000 Hz. The note is limited before indexing, but the tempo is divided by as stored, so it
// must not be zero.
double VocalLaneSettings::noteSeconds() const noexcept { return noteBeats[std::clamp (note, 0, 7)] * 60.0 / tempo; }

double VocalLaneSettings::delaySamples (double sampleRate) const noexcept { return noteSeconds() * sampleRate; }

juce::var VocalLaneSettings::toJson() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("volume", volume);
    object->setProperty ("reverb", reverb);
    object->setProperty ("delay", delay);
    object->setProperty ("tempo", tempo);
    // Written by name, so a saved setting does not depend on the table's order.
    object->setProperty ("note", noteDivisionNames[std::clamp (note, 0, 7)]);
    object->setProperty ("feedback", feedback);
    object->setProperty ("decay", decay);
    return juce::var (object);
}

VocalLaneSettings VocalLaneSettings::fromJson (const juce::var& json)
{
    const VocalLaneSettings defaults;
    if (json.getDynamicObject() == nullptr)
        return defaults;

    const auto number = [&json] (const char* key, float fallback)
    {
        // A void value stands for a missing member and keeps the fallback; anything else is
        // converted to a number.
        const auto value = json.getProperty (key, {});
        return value.isVoid() ? fallback : detail::narrowedStrength ((double) value);
    };

    VocalLaneSettings read;
    read.volume = number ("volume", defaults.volume);
    read.reverb = number ("reverb", defaults.reverb);
    read.delay = number ("delay", defaults.delay);
    read.tempo = number ("tempo", defaults.tempo);
    read.feedback = number ("feedback", defaults.feedback);
    read.decay = number ("decay", defaults.decay);
    const auto note = noteDivisionIndex (json.getProperty ("note", noteDivisionNames[defaults.note]).toString());
    read.note = note < 0 ? defaults.note : note;

    // One bad number discards the valid fields too, so clamped() never needs its own feedback and
    // decay fallbacks on this path.
    return read.isFinite() ? read.clamped() : defaults;
}

bool VocalLaneSettings::operator== (const VocalLaneSettings& o) const noexcept
{
    // Exact comparison: settings holding a NaN are unequal even to themselves.
    return volume == o.volume && reverb == o.reverb && delay == o.delay && tempo == o.tempo && note == o.note
           && feedback == o.feedback && decay == o.decay;
}
} // namespace qorm
