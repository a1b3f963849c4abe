/*
 * Answers a default analysis without reading the audio, and adds the notice unless keepGoing has
 * already answered false.
 */
#include "timeline/BackingTrackAnalyser.h"

namespace qorm
{
BackingTrackAnalysis analyseBackingTrack (const juce::AudioBuffer<float>&, double, const std::function<bool()>& keepGoing)
{
    BackingTrackAnalysis analysis;
    if (! keepGoing || keepGoing())
        analysis.notice = "Automatic tempo and key analysis is available in the Mac standalone. Set them manually here.";
    return analysis;
}
} // namespace qorm
