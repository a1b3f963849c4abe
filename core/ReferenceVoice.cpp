/*
 * Validates reference voices and decides when two records mean the same one.
 * normaliseReferenceVoice is the base: referenceVoiceKey takes the identity from its result, and
 * merging and the usability test compare those keys. A malformed record gets the empty key, which
 * both callers treat as matching nothing. The key prefers the local id, so two records can still
 * match when their "id" values differ. The consent and upload generation tests stand apart and
 * read a transfer request.
 */
#include "core/ReferenceVoice.h"

#include "core/IsoTime.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"
#include "core/UuidText.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr int maxNameLength = 256;
constexpr int maxExpiryLength = 64;
constexpr double minDurationSeconds = 2.0, maxDurationSeconds = 20.0;
constexpr double minRegisterHz = 65.0, maxRegisterHz = 670.0;

bool isFiniteIn (double v, double min, double max) noexcept
{
    return std::isfinite (v) && min <= v && v <= max;
}

bool isValidReferenceName (const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= maxNameLength && ! name.containsAnyOf ("/\\\r\n");
}
} // namespace

juce::var normaliseSourceRegister (const juce::var& value)
{
    if (! isJsonObject (value))
        return {};

    const auto status = readAsText (value["status"]);
    const auto registerName = readAsText (value["register"]);
    const auto medianHz = readAsNumber (value["medianHz"]);
    const auto confidence = readAsNumber (value["confidence"]);
    const auto voicedFraction = readAsNumber (value["voicedFraction"]);

    // All five fields must pass or the whole register is refused. The median may be as low as 0,
    // unlike the ends of the range below, which start at 65.
    if ((status != "ready" && status != "uncertain")
        || (registerName != "lower" && registerName != "higher" && registerName != "unknown")
        || ! isFiniteIn (medianHz, 0.0, maxRegisterHz) || ! isFiniteIn (confidence, 0.0, 1.0)
        || ! isFiniteIn (voicedFraction, 0.0, 1.0))
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("status", status);
    result->setProperty ("register", registerName);
    result->setProperty ("medianHz", medianHz);
    result->setProperty ("confidence", confidence);
    result->setProperty ("voicedFraction", voicedFraction);

    // The range is written as a pair or not at all.
    const auto& lowHz = value["lowHz"];
    const auto& highHz = value["highHz"];

    // A bad range is left out without refusing the rest: 110 to 220 is kept, while 220 to 110 or a
    // single end is dropped.
    if (isFiniteNumberInRange (lowHz, minRegisterHz, maxRegisterHz)
        && isFiniteNumberInRange (highHz, minRegisterHz, maxRegisterHz) && (double) lowHz <= (double) highHz)
    {
        result->setProperty ("lowHz", lowHz);
        result->setProperty ("highHz", highHz);
    }

    return out;
}

juce::var normaliseReferenceVoice (const juce::var& value)
{
    if (! isJsonObject (value))
        return {};

    const auto id = readAsText (value["id"]);
    const auto name = readAsText (value["name"]);
    const auto duration = readAsNumber (value["duration"]);

    // These three fields are required. The ones that follow are optional, and a bad value there
    // costs only its own key, not the record.
    if (! isNonNilUuidText (id) || ! isValidReferenceName (name)
        || ! isFiniteIn (duration, minDurationSeconds, maxDurationSeconds))
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("id", id);
    result->setProperty ("name", name);
    result->setProperty ("duration", duration);

    const auto localId = readAsText (value["localId"]);

    // Leaving out a malformed local id matters for identity, because referenceVoiceKey then falls
    // back to "id".
    if (isNonNilUuidText (localId))
        result->setProperty ("localId", localId);

    // The expiry is only cut to length here, not checked as a date; isReferenceVoiceUsable parses
    // it when it is needed.
    result->setProperty ("expires_at", readAsText (value["expires_at"]).substring (0, maxExpiryLength));

    const auto sourceRegister = normaliseSourceRegister (value["sourceRegister"]);

    if (isJsonObject (sourceRegister))
        result->setProperty ("sourceRegister", sourceRegister);

    // Transpositions within one octave live in the processor's own parameter.
    const auto& transpose = value["transpose"];

    // Of the valid values only 13 to 24 and -13 to -24 are stored: 7 and 12 are left out, -13 is
    // kept, and 25 already fails isValidTranspose.
    if (isNumber (transpose) && isValidTranspose ((double) transpose) && std::abs ((double) transpose) > 12.0)
        result->setProperty ("transpose", transpose);

    return out;
}

juce::String referenceVoiceKey (const juce::var& value)
{
    // Normalising first ensures that a key is always a checked UUID text and never a raw field of
    // a record that would be refused.
    const auto normalised = normaliseReferenceVoice (value);

    if (! isJsonObject (normalised))
        return {};

    if (hasMember (normalised, "localId"))
        return normalised["localId"].toString();

    return normalised["id"].toString();
}

juce::var mergeReferenceVoiceIds (const juce::var& entry, const juce::var& currentReference)
{
    // This is a newly built object, so setting its id below does not change the caller's entry.
    auto merged = normaliseReferenceVoice (entry);

    if (! isJsonObject (merged))
        return {};

    const auto currentKey = referenceVoiceKey (currentReference);

    // The empty test is needed because an unusable current reference has the empty key. A key that
    // is not empty also proves that the current reference passed validation, so its id can be
    // copied. If both keys come from "id", the copy changes nothing.
    if (currentKey.isNotEmpty() && currentKey == referenceVoiceKey (merged))
        merged.getDynamicObject()->setProperty ("id", readAsText (currentReference["id"]));

    return merged;
}

bool isReferenceVoiceUsable (const juce::var& entry, const juce::var& currentReference, juce::int64 nowMillis)
{
    // The entry supplies only its key; its own expires_at has no say, since the time is read from
    // the current reference. The comparison is strict, so a voice that expires exactly at
    // nowMillis is already unusable.
    const auto currentKey = referenceVoiceKey (currentReference);

    if (currentKey.isEmpty() || currentKey != referenceVoiceKey (entry))
        return false;

    // An unparseable expiry reads as 1970, so it is never in the future.
    return parseIso8601Millis (readAsText (currentReference["expires_at"])) > nowMillis;
}

bool hasCurrentCloneConsent (const juce::var& transferRequest)
{
    const auto& consent = transferRequest["consent"];
    const auto& accepted = consent["accepted"];

    // Only a real boolean true counts as acceptance, not 1 or "true". The version must match
    // exactly, so changing currentCloneConsentVersion makes consent given under the previous value
    // count no longer.
    return accepted.isBool() && (bool) accepted
           && readAsText (consent["version"]) == currentCloneConsentVersion;
}

bool matchesUploadGeneration (const juce::var& transferRequest, juce::int64 generation)
{
    const auto& uploadGeneration = transferRequest["uploadGeneration"];
    // Without the type test a missing generation would convert to 0 and match a generation of 0.
    // Negative numbers match nothing, even when both sides are -1.
    return isInteger (uploadGeneration) && (juce::int64) uploadGeneration >= 0
           && (juce::int64) uploadGeneration == generation;
}
} // namespace qorm
