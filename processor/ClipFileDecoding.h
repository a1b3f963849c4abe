#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace qorm
{
// A clip file decoded at the processor's rate: no length limit, stereo kept, never
// cancelled. False for anything but an absolute path to a file the formats can read.
bool decodeClipFile (juce::AudioFormatManager& formats, const juce::String& path, double rate, bool limitPeaks,
                     juce::AudioBuffer<float>& out, double& seconds);
} // namespace qorm
