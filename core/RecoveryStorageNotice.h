#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The notice to show before a render of dataBytes starts, from the service's
// recovery-storage status {"enabled", "available_bytes"}: full, low (less than the
// data plus 256 MiB left), or the empty text when no warning is due.
juce::String recoveryStorageNotice (const juce::var& status, juce::int64 dataBytes);
} // namespace qorm
