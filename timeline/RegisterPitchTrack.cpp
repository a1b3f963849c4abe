/*
 * Judges whether a voice lies low or high from 8 kHz audio. Overlapping frames each yield one
 * pitch or none; the track gathers the pitches and counts the frames, and the summary weighs both.
 * A register is named only when enough frames are voiced and a clear share of the pitches falls on
 * one side. Estimation adds to the track it is given, so repeated calls accumulate.
 */
#include "timeline/RegisterPitchTrack.h"

#include "timeline/PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
constexpr int frameHop = 160;   // 20 ms at 8 kHz
constexpr size_t minimumValues = 25;
constexpr double minimumVoicedShare = 0.2;
// Pitches between the two limits count for neither side and so lower the confidence.
constexpr double lowerCeilingHz = 155.0, higherFloorHz = 185.0;
constexpr double winningShare = 0.75;
} // namespace

void estimateFramePitches (const std::vector<float>& samples, RegisterPitchTrack& track,
                           const std::function<bool()>& mayContinue)
{
    // Input shorter than one window yields no frame; 8000 samples yield 47.
    for (size_t start = 0; start + pitchDetectorWindow <= samples.size(); start += frameHop)
    {
        // Stopping early keeps the frames and pitches gathered so far. An empty function means no
        // check.
        if (mayContinue && ! mayContinue())
            return;

        // Counted before the tests below, so silent and unpitched frames lower the voiced share.
        ++track.frameCount;
        const auto* window = samples.data() + start;
        if (! std::all_of (window, window + pitchDetectorWindow, [] (float x) { return std::isfinite (x); }))
            return;

        if (pitchWindowVariance (window) < pitchDetectorSilence)
            continue;

        if (const auto hz = detectPitch (window, registerPitchDetector); hz > 0.0)
            track.pitchesHz.push_back (hz);
    }
}

void RegisterPitchTrack::analyse (const std::vector<float>& samples) { estimateFramePitches (samples, *this, {}); }

RegisterSummary RegisterPitchTrack::summarize() const
{
    RegisterSummary summary;
    const auto n = pitchesHz.size();
    summary.voicedFraction = frameCount > 0 ? (double) n / (double) frameCount : 0.0;

    // Both limits apply: 100 frames need 25 pitches, 200 frames need 40. Below that only
    // voicedFraction is filled in.
    if (n < minimumValues || (double) n < minimumVoicedShare * (double) frameCount)
        return summary;

    auto sorted = pitchesHz;
    std::sort (sorted.begin(), sorted.end());
    summary.medianHz = sorted[n / 2];
    // Cuts the same number of values from both ends, so stray detections do not set the range: of
    // 100 pitches, five are left out below and five above.
    summary.lowHz = sorted[n / 20];
    summary.highHz = sorted[n - n / 20 - 1];

    const auto lowCount = std::count_if (sorted.begin(), sorted.end(), [] (double v) { return v <= lowerCeilingHz; });
    const auto highCount = std::count_if (sorted.begin(), sorted.end(), [] (double v) { return v >= higherFloorHz; });
    // With 80 of 100 pitches at or below 155 Hz and 5 at or above 185 Hz, the confidence is 0.8.
    summary.confidence = (double) std::max (lowCount, highCount) / (double) n;

    // With three quarters of the pitches on one side the median lies there too, so it tells which
    // side won.
    if (summary.confidence >= winningShare)
    {
        if (summary.medianHz <= lowerCeilingHz)
            summary.registerKind = 1;
        else if (summary.medianHz >= higherFloorHz)
            summary.registerKind = 2;
    }
    return summary;
}

std::vector<float> downsampleTo8kHz (const float* samples, int64_t count, double rate)
{
    if (samples == nullptr || count <= 0 || ! std::isfinite (rate) || rate <= 0.0)
        return {};

    // In double: count x 8000 is exact far beyond any length read here.
    const auto length = (int64_t) ((double) count * pitchDetectorRate / rate);
    std::vector<float> out ((size_t) std::max<int64_t> (length, 0));
    for (int64_t d = 0; d < length; ++d)
        out[(size_t) d] = boxAverageAt8kHz (samples, count, rate, d);
    return out;
}

juce::var makeRegisterStatusJson (const juce::String& status, const RegisterSummary& summary)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("status", status);
    object->setProperty ("register", summary.registerKind == 1   ? "lower"
                                     : summary.registerKind == 2 ? "higher"
                                                                 : "unknown");
    object->setProperty ("medianHz", summary.medianHz);
    object->setProperty ("confidence", summary.confidence);
    object->setProperty ("voicedFraction", summary.voicedFraction);
    // The range is left out unless it is positive and in order, so a reader of the object has to
    // expect both keys to be absent.
    if (summary.lowHz > 0.0 && summary.lowHz <= summary.highHz)
    {
        object->setProperty ("lowHz", summary.lowHz);
        object->setProperty ("highHz", summary.highHz);
    }
    // The var takes shared ownership of the reference-counted object, so nothing here deletes it.
    return juce::var (object);
}
} // namespace qorm
