/*
 * Records the settings a result was made with and tells whether the present selection would repeat
 * it. setResultSettings stores a normalised set for the clip, and adoptJobResult ties the result
 * to a job and files an entry among the local results. matchesLastResult and operationDisplayName
 * read back through currentResultSettings, which falls back to the job list when no settings are
 * stored. setResultSettings clears the job id, so it has to run before adoptJobResult if both are
 * used for one result.
 */
#include "core/WorkspaceClipState.h"

#include "core/ChoirSettings.h"
#include "core/CleanupSettings.h"
#include "core/ClipRecordValues.h"
#include "core/GroupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"
#include "core/ReferenceVoice.h"

#include <cmath>

namespace qorm
{
namespace
{
// Upper limit for both the start and the length of a source range, a little under 116 days.
constexpr double maxSourceRangeSeconds = 10000000.0;

juce::var resultVoiceOf (const juce::var& settings)
{
    return detail::memberOr (settings, "nativeVoice", detail::memberOr (settings, "voice", juce::var()));
}

juce::var transposeOf (const juce::var& settings)
{
    return detail::memberOr (settings, "transpose", detail::memberOr (settings, "key", 0));
}

// Gives the range as a fresh object with both numbers, or void if either fails its check.
juce::var sourceRangeOf (const juce::var& settings)
{
    const auto range = settings["sourceRange"];
    auto read = [&range] (const char* name)
    {
        const auto value = range[name];
        // A missing number becomes -1, which fails the checks below, so half a range is dropped
        // whole. Start 0 is accepted, but duration 0 is not.
        return value.isVoid() ? -1.0 : static_cast<double> (value);
    };
    const auto start = read ("start");
    const auto duration = read ("duration");

    const bool valid = std::isfinite (start) && start >= 0.0 && start <= maxSourceRangeSeconds
                    && std::isfinite (duration) && duration > 0.0 && duration <= maxSourceRangeSeconds;
    if (! valid)
        return {};

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("start", start);
    object->setProperty ("duration", duration);
    return juce::var (object.release());
}

// Halves away from zero, as the page rounds what it shows.
double roundedToHundredths (double value)
{
    return std::round (value * 100.0) / 100.0;
}

juce::String jsonText (const juce::var& value)
{
    return juce::JSON::toString (value);
}
} // namespace

void WorkspaceClipState::setResultSettings (const juce::var& s)
{
    const juce::ScopedLock sl (lock);

    // These settings are not yet tied to a job; adoptJobResult sets the id.
    resultJobId.clear();
    resultVoice = detail::copyJsonValue (resultVoiceOf (s));

    auto settings = std::make_unique<juce::DynamicObject>();
    settings->setProperty ("voice", detail::copyJsonValue (resultVoice));
    // Stored as a number, with "key" standing in for a missing "transpose".
    settings->setProperty ("transpose", detail::numberFromText (transposeOf (s)));
    settings->setProperty ("timing", detail::copyJsonValue (detail::memberOr (s, "timing", 0)));
    SourceTuningSettings::fromJson (s).writeTo (*settings);

    const auto range = sourceRangeOf (s);
    // An invalid range is left out, so a reader finds either a complete range or none.
    if (! range.isVoid())
        settings->setProperty ("sourceRange", range);

    settings->setProperty ("modelReference", normaliseModelReference (s["modelReference"]));
    if (hasMember (s, "cps"))
        settings->setProperty ("cps", detail::copyJsonValue (s["cps"]));
    detail::writeNormalisedChoices (*settings, s);
    // The var takes over ownership by reference count; until this point the unique_ptr would free
    // the object on an early exit.
    resultSettings = juce::var (settings.release());
}

void WorkspaceClipState::adoptJobResult (const juce::String& jobId, const juce::var& result)
{
    const juce::ScopedLock sl (lock);

    if (jobId.isEmpty() || ! isJsonObject (result))
        return;

    // Set before the search for duplicates, so adopting a known job again makes it the current
    // result while its first entry stays as it was.
    resultJobId = jobId;

    for (const auto& existing : localResults)
        if (readAsText (existing["jobId"]) == jobId)
            return;

    auto entry = cloneJsonValue (result);
    // Points into the object that entry keeps alive, so the writes below fill the copy and not the
    // caller's result.
    auto* e = entry.getDynamicObject();
    if (e == nullptr)
        return;

    const auto rs = e->getProperty ("resultSettings");
    const auto tuning = SourceTuningSettings::fromJson (rs);
    // Keeps the strength as given, apart from the value SourceTuningSettings reads from it.
    const auto givenStrength = detail::copyJsonValue (detail::memberOr (rs, "sourceTuning", 0.0));

    e->setProperty ("jobId", jobId);
    e->setProperty ("voice", detail::copyJsonValue (resultVoiceOf (rs)));
    e->setProperty ("modelReference", detail::copyJsonValue (rs["modelReference"]));
    if (hasMember (rs, "cps"))
        e->setProperty ("cps", detail::copyJsonValue (rs["cps"]));
    e->setProperty ("transpose", detail::copyJsonValue (transposeOf (rs)));
    e->setProperty ("timing", detail::copyJsonValue (detail::memberOr (rs, "timing", 0)));
    e->setProperty ("sourceTuning", givenStrength);
    e->setProperty ("standaloneClipTuning", givenStrength);
    // Written after the given strength, so where both set the same member the value from the
    // tuning object stays.
    tuning.writeTo (*e);

    // A range of start 12 and duration 8 sets both source starts to 12 and both lengths to 8. A
    // missing duration gives a view duration of -1 but a duration of 0. Without a range, these
    // members stay as the result brought them.
    if (const auto range = rs["sourceRange"]; isJsonObject (range))
    {
        const auto start = detail::copyJsonValue (detail::memberOr (range, "start", 0.0));
        e->setProperty ("standaloneClipSourceStart", start);
        e->setProperty ("standaloneClipViewDuration", detail::copyJsonValue (detail::memberOr (range, "duration", -1.0)));
        e->setProperty ("standaloneResultSourceStart", start);
        e->setProperty ("duration", detail::copyJsonValue (detail::memberOr (range, "duration", 0.0)));
    }

    e->setProperty ("standaloneClipTuningKey", tuning.key());
    e->setProperty ("standaloneClipTuningScale", tuning.scale());
    detail::writeNormalisedChoices (*e, rs);
    e->setProperty ("configured", true);

    detail::insertNewest (localResults, entry);
}

// False when there is no last result to compare with. Voice, transpose, timing and tuning come
// from the caller; the other choices come from the state.
bool WorkspaceClipState::matchesLastResult (const juce::String& voice, double transpose, double timing,
                                            const SourceTuningSettings& tuning) const
{
    // One hold of the lock for the whole comparison: a member changed half-way would
    // compare a mixture of two selections.
    const juce::ScopedLock sl (lock);

    const auto last = currentResultSettings();
    if (! isJsonObject (last))
        return false;

    // The harmony stack and choir are compared in the form applyHarmonyKey returns for this
    // tuning, not as stored. Cloning them keeps the state out of that step.
    auto probe = std::make_unique<juce::DynamicObject>();
    probe->setProperty ("voice", voice);
    probe->setProperty ("harmonyStack", cloneJsonValue (harmonyStackValue));
    probe->setProperty ("choir", cloneJsonValue (choirValue));
    const auto cur = tuning.applyHarmonyKey (juce::var (probe.release()));

    if (readAsText (cur["voice"]) != readAsText (resultVoiceOf (last)))
        return false;

    // Both strengths are rounded and narrowed the same way, so 0.504 and 0.5 count as equal. A
    // last result without tuning members counts as strength 0, key 0 and "chromatic".
    const SourceTuningSettings currentTuning (detail::narrowedStrength (roundedToHundredths (tuning.strength())),
                                              tuning.key(), tuning.scale());
    const SourceTuningSettings lastTuning (
        detail::narrowedStrength (roundedToHundredths (static_cast<double> (last.getProperty ("sourceTuning", 0.0)))),
        detail::leadingInteger (last.getProperty ("sourceTuningKey", 0)),
        last.getProperty ("sourceTuningScale", "chromatic").toString());
    if (! (currentTuning == lastTuning))
        return false;

    // The last result's settings are normalised here because they may come straight from a job. On
    // the state's side, loadSetup has already normalised what it stored.
    if (jsonText (modelReferenceValue) != jsonText (normaliseModelReference (last["modelReference"]))
        || jsonText (cur["harmonyStack"]) != jsonText (normaliseHarmonyStackSettings (last["harmonyStack"]))
        || jsonText (cleanupValue) != jsonText (normaliseCleanupSettings (last["cleanup"]))
        || selectionQuality (quality) != selectionQuality (last)
        || sourceCleanupIdentity (cloneJsonValue (sourceCleanup), processingModeValue) != selectionSourceCleanupIdentity (last)
        || referenceVoiceKey (cloneValue) != referenceVoiceKey (last["clone"])
        || groupPricingIdentity (groupValue) != groupPricingIdentity (last["group"])
        || jsonText (cur["choir"]) != jsonText (normaliseChoirSettings (last["choir"])))
        return false;

    if (transpose != detail::numberFromText (transposeOf (last)))
        return false;

    // Compared in tenths: 1.24 and 1.2 both round to 12 and match, while 1.26 rounds to 13 and
    // does not.
    return std::round (timing * 10.0) == std::round (detail::numberFromText (detail::memberOr (last, "timing", 0)) * 10.0);
}

// Clone is tested before choir, so settings holding both are shown as "Clone". The fallback is
// used only when neither applies and no voice is known.
juce::String operationDisplayName (const WorkspaceClipState& state, const juce::String& fallback)
{
    const auto settings = state.currentResultSettings();

    if (isJsonObject (settings["clone"]))
        return "Clone";

    if (isJsonObject (settings["choir"]) || readAsText (settings["group"]["mode"]) == "choir")
        return "Choir Builder";

    auto voice = state.latestSucceededVoice();
    if (voice.isEmpty())
        voice = fallback;

    // Cuts at the first separator, so "Alto - Warm - 2" is shown as "Alto"; a name without one is
    // shown whole.
    const auto separator = voice.indexOf (" - ");
    return separator >= 0 ? voice.substring (0, separator) : voice;
}
} // namespace qorm
