#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace qorm
{
// Scale masks: bit n set means the pitch class n semitones above the key is in the scale.
constexpr uint16_t majorScaleMask = 0xAB5;
constexpr uint16_t minorScaleMask = 0x5AD;
constexpr uint16_t chromaticScaleMask = 0xFFF;

// "maj" is major, "chromatic" every note, any other value minor.
uint16_t scaleMaskForName (const juce::String& scale) noexcept;
// 0 chromatic, 1 major, 2 minor (clamped).
uint16_t scaleMaskForMode (int scaleMode) noexcept;

// The allowed note nearest to the fractional MIDI note v, among floor(v) - 2 ..
// ceil(v) + 2; a tie goes to the lower note; round(v) when none is allowed.
int nearestScaleNote (double v, int key, uint16_t mask) noexcept;

// The note choice and shift smoothing that offline tuning and live correction share:
// fed one detected pitch every 10 ms, it holds a target note with 0.2 semitone of
// preference for the note already held, and glides the correction towards it with a
// time constant that shortens as the strength rises.
struct NoteTargetTracker
{
    static constexpr double noHeldNote = -1.0;

    double heldNote = noHeldNote;
    double shift = 0.0;   // smoothed correction, semitones

    // One 10 ms frame. pitchHz 0 means nothing was detected; a pitch outside 60 to
    // 1000 Hz counts as unpitched but keeps the voiced time constant. Returns whether
    // the frame was voiced. Allocates nothing.
    bool advance (double pitchHz, float strength, int key, uint16_t mask) noexcept;

    void forgetHeldNote() noexcept { heldNote = noHeldNote; }
};
} // namespace qorm
