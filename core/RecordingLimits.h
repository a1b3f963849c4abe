#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Recording-length limits from the processing limits document. A limit is signed
// 32-bit seconds: negative means no limit (the functions give -1), 0 means new
// processing is disabled, n > 0 means at most n seconds.

// The document-wide limit; 90 for a missing or malformed document.
int readMaxRecordingSeconds (const juce::var& limitsDocument);

// The voice limit entry counts: an object whose "max_recording_seconds" is null or
// an integer from 0 to 2^31 - 1.
bool hasValidRecordingLimit (const juce::var& voiceEntry);

// The limit for one voice, found by the model reference's id or, without a model
// reference, by the voice name (the label's text before " - "). With neither, the
// most permissive limit of all voices.
int findVoiceRecordingLimit (const juce::var& limitsDocument, const juce::var& modelReference, const juce::String& voiceName);

// Lowers the running limit to the document's value under the key (a version-2 integer
// from 1 to 2^31 - 1) when that is tighter; otherwise leaves it alone.
void tightenRecordingLimit (const juce::var& limitsDocument, int& runningLimit, const juce::Identifier& key);

// The limit for a whole selection: the tightest of the limits that apply to its
// voices, its clone and its harmony or doubles takes.
int recordingLimitForSelection (const juce::var& limitsDocument, const juce::var& modelReference,
                                const juce::String& voiceLabel, const juce::var& choir, const juce::var& harmonyStack,
                                const juce::var& group, const juce::var& clone);

// A recording of that length may be processed under the limit (up to 1 ms over a
// positive limit passes).
bool isWithinRecordingLimit (int limitSeconds, double lengthSeconds) noexcept;

// "No duration limit", "New processing disabled" or "<n> seconds max".
juce::String formatRecordingLimit (int limitSeconds);
} // namespace qorm
