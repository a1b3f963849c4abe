#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Source cleanup flags of a selection ("sourceCleanup"): {"denoise", "dereverb"},
// both booleans, false when absent. Any other key, or a flag that is not a boolean,
// gives void.
juce::var normaliseSourceCleanup (const juce::var& value);
// True when the normalised flags ask for any cleanup.
bool hasSourceCleanup (const juce::var& sourceCleanup);

// Breath reduction settings ("cleanup"): {"breath_reduction_db" (0 to 48),
// "deess_db" (always 0), "breath_detector" ("heuristic" or "respiro")}, or void.
juce::var normaliseCleanupSettings (const juce::var& value);

// Sets, in this order, "sourceCleanup" (normalised, null when invalid),
// "processingMode" (null when neither mode) and "recordedVocalQuote" (normalised,
// kept only beside an enhance or clean-only choice) on the target.
void writeSourceCleanupSelection (juce::DynamicObject& target, const juce::var& selection);

// Identity texts: equal exactly when two selections would give the same cleanup.
// They are compared within one run only, never stored or sent.
juce::String sourceCleanupIdentity (const juce::var& sourceCleanup, const juce::String& mode);
juce::String selectionSourceCleanupIdentity (const juce::var& selection);
juce::String harmonyStackCleanupIdentity (const juce::var& selection);
} // namespace qorm
