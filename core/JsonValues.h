#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Deep copy through JSON text (default layout): an object or an array comes back
// sharing nothing with the input; any other value comes back void. Every JSON value
// that enters or leaves a lock-guarded record passes through it.
juce::var cloneJsonValue (const juce::var& value);

// Equal when the JSON texts in the writer's default layout are identical
// (member order counts).
bool jsonEquals (const juce::var& a, const juce::var& b);
} // namespace qorm
