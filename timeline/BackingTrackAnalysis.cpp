/*
 * Judges whether a found tempo or key is good enough to use, and converts an analysis to JSON and
 * back. Loading asks isCurrent first, so a document of another revision or with a notice yields
 * the default analysis. Loading doesn't apply the confidence thresholds; a weak result is restored
 * as it was and judged when asked.
 */
#include "timeline/BackingTrackAnalysis.h"

#include "core/JsonValues.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr double minReliableTempo = 40.0, maxReliableTempo = 240.0;
constexpr double minTempoConfidence = 0.78;
constexpr double minKeyConfidence = 0.8;
constexpr double minCandidateConfidence = 0.25;

bool isMajorOrMinor (const juce::String& scale)
{
    return scale == "maj" || scale == "min";
}
} // namespace

bool BackingTrackAnalysis::hasReliableTempo() const noexcept
{
    // The finite tests matter for an infinite confidence, which would pass the lower bound.
    return std::isfinite (tempo) && std::isfinite (tempoConfidence) && tempo >= minReliableTempo
           && tempo <= maxReliableTempo && tempoConfidence >= minTempoConfidence;
}

bool BackingTrackAnalysis::hasUsableKey() const noexcept
{
    if (key < 0 || key > 11 || ! std::isfinite (keyConfidence) || ! isMajorOrMinor (scale))
        return false;
    if (keyConfidence >= minKeyConfidence)
        return true;
    // The middle range counts only for a candidate: 0.5 is usable with keyCandidate set and not
    // without it, while 0.2 is refused either way.
    return keyCandidate && keyConfidence >= minCandidateConfidence && keyConfidence <= 1.0;
}

juce::var BackingTrackAnalysis::toJson() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("revision", juce::String (revision));
    object->setProperty ("bpm", tempo);
    object->setProperty ("tempoConfidence", tempoConfidence);
    object->setProperty ("key", key);
    object->setProperty ("scale", scale);
    object->setProperty ("keyConfidence", keyConfidence);
    object->setProperty ("keyCandidate", keyCandidate);
    object->setProperty ("notice", notice);
    return juce::var (object);
}

bool BackingTrackAnalysis::isCurrent (const juce::var& json)
{
    // The revision must be stored as text; a missing one or a number doesn't match.
    const auto& saved = memberValue (json, "revision");
    return saved.isString() && saved.toString() == revision && readAsText (memberValue (json, "notice")).isEmpty();
}

BackingTrackAnalysis BackingTrackAnalysis::fromJson (const juce::var& json)
{
    if (! isCurrent (json))
        return {};

    BackingTrackAnalysis analysis;
    analysis.tempo = readAsDouble (memberValue (json, "bpm"), 0.0);
    analysis.tempoConfidence = readAsDouble (memberValue (json, "tempoConfidence"), 0.0);
    analysis.key = readAsInt32 (memberValue (json, "key"), -1);
    analysis.scale = readAsText (memberValue (json, "scale"));
    analysis.keyConfidence = readAsDouble (memberValue (json, "keyConfidence"), 0.0);
    analysis.notice = readAsText (memberValue (json, "notice"));
    analysis.keyCandidate = (bool) memberValue (json, "keyCandidate");

    // One bad number discards the whole analysis, so a valid key isn't kept beside a broken tempo.
    if (! std::isfinite (analysis.tempo) || ! std::isfinite (analysis.tempoConfidence)
        || ! std::isfinite (analysis.keyConfidence))
        return {};
    return analysis;
}
} // namespace qorm
