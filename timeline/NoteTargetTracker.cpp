/*
 * Picks the scale note a detected pitch should move to and smooths the resulting correction. Each
 * frame turns hertz into a fractional MIDI note, finds the nearest allowed note, lets the held
 * note win close calls, and moves the shift part of the way to the wanted value.
 */
#include "timeline/NoteTargetTracker.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
// Preference, in semitones, for the note already held over a closer one.
constexpr double holdPreference = 0.2;
// The correction never reaches further than this, in semitones.
constexpr double maxCorrection = 1.2;

bool isAllowed (int note, int key, uint16_t mask) noexcept
{
    // The remainder of a negative number is negative in C++, hence the second step: note 0 in key
    // 11 gives -11, then 1.
    const auto pitchClass = ((note - key) % 12 + 12) % 12;
    return (mask >> pitchClass) & 1u;
}
} // namespace

uint16_t scaleMaskForName (const juce::String& scale) noexcept
{
    if (scale == "maj")
        return majorScaleMask;
    if (scale == "chromatic")
        return chromaticScaleMask;
    return minorScaleMask;
}

uint16_t scaleMaskForMode (int scaleMode) noexcept
{
    switch (std::clamp (scaleMode, 0, 2))
    {
        case 1: return majorScaleMask;
        case 2: return minorScaleMask;
        default: return chromaticScaleMask;
    }
}

int nearestScaleNote (double v, int key, uint16_t mask) noexcept
{
    const auto first = (int) std::floor (v) - 2;
    const auto last = (int) std::ceil (v) + 2;
    int best = 0;
    double bestDistance = -1.0;
    for (int n = first; n <= last; ++n)
    {
        if (! isAllowed (n, key, mask))
            continue;
        const auto distance = std::abs (n - v);
        if (bestDistance < 0.0 || distance < bestDistance)
        {
            best = n;
            bestDistance = distance;
        }
    }
    return bestDistance < 0.0 ? (int) std::round (v) : best;
}

bool NoteTargetTracker::advance (double pitchHz, float strength, int key, uint16_t mask) noexcept
{
    double raw = 0.0;
    const bool voiced = pitchHz >= 60.0 && pitchHz <= 1000.0;
    if (voiced)
    {
        const auto v = 69.0 + 12.0 * std::log2 (pitchHz / 440.0);
        const auto target = (double) nearestScaleNote (v, key, mask);
        // With 60 held on the chromatic scale, the target changes to 61 only above 60.6, so a
        // wavering pitch does not flip between notes.
        if (heldNote == noHeldNote || std::abs (v - heldNote) > std::abs (v - target) + holdPreference)
            heldNote = target;
        raw = strength * std::clamp (heldNote - v, -maxCorrection, maxCorrection);
    }
    else
    {
        heldNote = noHeldNote;
    }

    // Strength 1 gives 8 ms and covers about 71% of the gap per frame; strength 0 gives 128 ms and
    // about 7.5%. Without a pitch the shift returns to 0 with 15 ms.
    const auto tau = pitchHz > 0.0 ? (1.0 - strength) * 0.12 + 0.008 : 0.015;
    shift += (1.0 - std::exp (-0.01 / tau)) * (raw - shift);
    return voiced;
}
} // namespace qorm
