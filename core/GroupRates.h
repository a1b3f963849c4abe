#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Takes of a group selection with its harmony stack: 1 for a plain selection (neither
// is an object), 0 when the selection is incomplete or cannot be priced per take.
int groupTakeCount (const juce::var& group, const juce::var& harmonyStack);

// The service's stack rates: {"doubles": entry, "harmony": entry}, each present only
// when valid; an entry is {"enabled", "credits_per_second", "revision"} and, for
// doubles under take pricing, "take_price_version": 2 and "take_pricing". Reading a
// result again gives the same object.
juce::var readGroupRate (const juce::var& rateDocument);

// Credits per second of the selection from the voice's base rate, or -1 when the
// price cannot be established from the rates in force.
int groupCreditsPerSecond (int baseCreditsPerSecond, const juce::var& rateDocument,
                           const juce::var& group, const juce::var& harmonyStack);
} // namespace qorm
