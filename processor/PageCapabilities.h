#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Capabilities the workspace page asks of the native side.
inline juce::String getMicrophoneSettingsUrl() { return {}; }   // the page then hides its link
inline bool hasNativeFooterAnnouncements() { return true; }
} // namespace qorm
