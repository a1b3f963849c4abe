#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Readers of the processing-access document (GET "v1/processing-access"): what the
// account may do and what it costs. A missing or malformed section refuses; standard
// quality and a selection without cleanup flags need nothing from it, except that a
// clean-only choice without flags is always refused. Pure functions: nothing throws.

// The selection's cleanup flags are allowed for its operation kind by the
// "source_cleanup" section.
bool isSourceCleanupAllowed (const juce::var& sourceCleanupSection, const juce::var& selection);
// As above, and an enhance choice also needs enhancing to be open.
bool isCleanupSelectionAllowed (const juce::var& sourceCleanupSection, const juce::var& selection);
// The current rate {"credits_per_second", "revision"} of the enhance or clean-only
// choice, or void.
juce::var cleanupRateFor (const juce::var& sourceCleanupSection, const juce::var& selection);

// Normal form of the "processing_quality" section: {"schema_version": 1, "modes": {...}}
// with only the clone kinds whose entry passes every rule.
juce::var normaliseProcessingQuality (const juce::var& section);
// A copy of the high-quality entry for the selection's operation kind, or void.
juce::var qualityModeCapability (const juce::var& document, const juce::var& selection);
// Standard quality, or a high-quality quote that still names the rates in force.
bool isQualityQuoteCurrent (const juce::var& document, const juce::var& selection);
// The longest clip the selection's quality may process: the fallback for standard
// quality, the smaller of the fallback and the entry's limit for high quality (a
// negative fallback means no limit), 0 when high quality is not open.
int qualityMaxProcessingSeconds (const juce::var& document, const juce::var& selection, int fallbackSeconds);
} // namespace qorm
