#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Brings a service job's "settings" (schema version, ordered operations) into the
// selection form beside the service's own keys, with the display label under
// "nativeVoice" and the transpose as an integer. Changes the given job in place, so
// callers pass their own deep copy; running it again changes nothing.
void jobSettingsFromServer (const juce::var& job);
} // namespace qorm
