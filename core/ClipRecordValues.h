#pragma once

#include <juce_core/juce_core.h>

// Small readings and list rules shared by the clip record's sources.
namespace qorm::detail
{
// The record's bounded lists (jobs, local clips, local results).
inline constexpr int maxClipListEntries = 100;

// 16 random bytes with the version-4 and variant bits of a UUID, as 32 lowercase
// hexadecimal digits without dashes.
juce::String newRecordIdentifier();

// A deep copy of an object or array (through JSON text); any other value as it is.
juce::var copyJsonValue (const juce::var& value);

// The member when the object has it, whatever it holds (null included), else the
// fallback.
juce::var memberOr (const juce::var& object, const juce::Identifier& name, const juce::var& fallback);

// Whole numbers as they are, fractions truncated (saturating), text by its leading
// decimal integer, true 1, false and anything else 0.
juce::int64 readAsInt64 (const juce::var& value);

// The decimal integer at the start of the value's text form (white space skipped,
// one sign, 0 without digits), saturated to 32 bits: the text 2.9 gives 2.
int leadingInteger (const juce::var& value);

// The number that the value's text form reads as: numbers as they are, text by its
// leading decimal number, anything else 0. So the integer 3 equals the text "3.0".
double numberFromText (const juce::var& value);

// A new entry goes to the front; the oldest falls off past the cap.
void insertNewest (juce::Array<juce::var>& list, const juce::var& entry);

// Writes a selection's choir, harmony stack, cleanup, source cleanup (with mode and
// quote), quality, clone and group into the target, each through its normaliser and
// in that order.
void writeNormalisedChoices (juce::DynamicObject& target, const juce::var& selection);

// Sets a member of a JSON object; does nothing for any other value.
void setMember (const juce::var& object, const juce::Identifier& name, const juce::var& value);
} // namespace qorm::detail
