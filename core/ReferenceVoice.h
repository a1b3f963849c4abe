#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The consent the user gives before a reference is uploaded; stored with each saved
// reference and published to the workspace page as "consentVersion".
inline constexpr const char* currentCloneConsentVersion = "2026-10-08";

// Register analysis of a reference recording: {"status", "register", "medianHz",
// "confidence", "voicedFraction"[, "lowHz", "highHz"]}, or void.
juce::var normaliseSourceRegister (const juce::var& value);

// A reference voice entry (a selection's "clone"): {"id", "name", "duration"[,
// "localId"], "expires_at"[, "sourceRegister"][, "transpose"]}, or void. "transpose"
// is kept only beyond one octave (13 to 24 semitones either way).
juce::var normaliseReferenceVoice (const juce::var& value);

// The normalised entry's "localId" when it has one, else its "id"; the empty text
// when the value does not normalise.
juce::String referenceVoiceKey (const juce::var& value);

// The normalised entry, carrying the current reference's "id" when both have the
// same key; void when the entry does not normalise.
juce::var mergeReferenceVoiceIds (const juce::var& entry, const juce::var& currentReference);

// The entry names the current reference (same non-empty key) and that reference's
// "expires_at" lies strictly after nowMillis (milliseconds since 1970 UTC).
bool isReferenceVoiceUsable (const juce::var& entry, const juce::var& currentReference, juce::int64 nowMillis);

// A reference transfer request from the workspace page: its "consent" is accepted
// (the boolean true) for the current consent version.
bool hasCurrentCloneConsent (const juce::var& transferRequest);
// Its "uploadGeneration" is an integer >= 0 equal to the given generation.
bool matchesUploadGeneration (const juce::var& transferRequest, juce::int64 generation);
} // namespace qorm
