#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// A ProcessingSelection is a JSON object of the user's choices for one clip:
// camelCase at the top ("processingMode", "sourceCleanup", "recordedVocalQuote",
// "modelReference", "clone", "choir", "group", "harmonyStack", "cleanup", "quality",
// "qualityQuote", "voice", "key", "db", "timing", "clone_rate_revision"), snake_case
// inside the nested settings. Everything here is a pure function of its arguments:
// nothing throws, logs or changes its input, and invalid input gives void, false,
// the fallback or "standard".

// {"id", "revision"[, "microphone_id"]} or void.
juce::var normaliseModelReference (const juce::var& value);

bool isEnhanceMode (const juce::var& selection);
bool isCleanOnlyMode (const juce::var& selection);
// "enhance", else "clean_only", else the empty text.
juce::String processingModeName (const juce::var& selection);

// "enhance", "clean_only", "clone", "clone_doubles", "clone_harmony",
// "harmony_stack", "choir", "doubles", "harmony" or "voice_conversion". Nested
// objects count by being objects at all; they are not normalised for this.
juce::String selectionOperationKind (const juce::var& selection);

// {"credits_per_second", "revision"} as 32-bit integers, or void.
juce::var normaliseRecordedVocalQuote (const juce::var& value);

// A finite whole number from -24 to 24.
bool isValidTranspose (double semitones) noexcept;
// The object's "transpose" when it is a number passing isValidTranspose, else the fallback.
double readTranspose (const juce::var& object, double fallback);

// "standard" when "quality" is unset or "standard", else its text form.
juce::String selectionQuality (const juce::var& selection);
bool isHighQualitySelection (const juce::var& selection);

// An integer (32- or 64-bit) with min <= value <= max.
bool varIsIntInRange (const juce::var& value, int min, int max) noexcept;

// {"mode", "additional_credits_per_second", "rate_revision"} as given, or void.
juce::var normaliseQualityQuote (const juce::var& value);

// Replaces "quality" and "qualityQuote" of the target with the selection's:
// standard quality is stored as the absence of both keys; otherwise "quality" is
// the quality text and "qualityQuote" the normalised quote, null when invalid.
void writeQualitySelection (juce::DynamicObject& target, const juce::var& selection);
} // namespace qorm
