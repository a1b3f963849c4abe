#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The sentence the user sees for an error document of the service (a refused
// request's body or a failed job): a fixed sentence for the machine codes we know,
// else the service's own message when it is one we can show, else the fallback.
// Anything but an object reads as an empty document.
juce::String jobErrorMessage (const juce::var& document, const juce::String& fallback);
} // namespace qorm
