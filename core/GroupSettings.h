#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The group object of a multi-take rendering, in mode "doubles" (1 to 8 takes),
// "choir" (2 to 7 singers, one or two takes each) or "harmony" (1 to 14 takes of a
// harmony stack's parts). Returns a newly built object holding only the known keys
// in their fixed order, or void; never throws, logs or changes its argument.
juce::var normaliseGroupSettings (const juce::var& value);

// A take pricing object of the expected kind: {"kind": "doubles",
// "base_credits_per_second", "take_percent"} or {"kind": "choir",
// "base_credits_per_second", "first_takes", "next_takes", "next_take_percent",
// "additional_take_percent"}, with no other key.
bool isValidTakePricing (const juce::var& value, const juce::String& expectedKind);

// The object's member is an integer (32- or 64-bit) with min <= value <= max.
bool hasIntInRange (const juce::var& object, const juce::Identifier& key, int min, int max);

// The JSON text of the normalised group without its price terms, with defaults made
// explicit: two groups that render the same sound share it. Invalid groups all give
// "null". Compared within one run only, never stored or sent.
juce::String groupPricingIdentity (const juce::var& value);
} // namespace qorm
