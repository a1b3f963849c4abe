#pragma once

#include "timeline/BackingTrackAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace qorm
{
// Finds the tempo and key of a decoded backing track. Returns promptly with what it has
// once keepGoing answers false. This build has no analyser: it answers the default
// analysis with a notice that asks the user to set tempo and key by hand.
BackingTrackAnalysis analyseBackingTrack (const juce::AudioBuffer<float>& audio, double sampleRate,
                                          const std::function<bool()>& keepGoing);
} // namespace qorm
