/*
 * Turns loosely typed JSON choices into fixed names, checked numbers and rebuilt objects that
 * other code can compare. The normalise functions share one pattern: refuse anything but an
 * object, check the fields, then build a new object from the known keys, so unknown keys are
 * dropped. The mode tests come first in selectionOperationKind, where the order of tests decides
 * which choice wins when several are present. Quality is read through selectionQuality, which
 * makes an absent key and "standard" the same thing for the functions built on it.
 */
#include "core/ProcessingSelection.h"

#include "core/JsonValues.h"
#include "core/UuidText.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr juce::int64 maxModelRevision = 9007199254740991LL; // 2^53 - 1: exact in a double
constexpr int maxCreditsPerSecond = 10000;
constexpr int maxRateRevision = 2147483647;
} // namespace

juce::var normaliseModelReference (const juce::var& value)
{
    if (! isJsonObject (value))
        return {};

    const auto& id = value["id"];
    const auto& revision = value["revision"];
    const auto& microphone = value["microphone_id"];

    // An id of 0 is valid, but revisions start at 1.
    if (! isIntegerInRange (id, 0, 2147483647) || ! isIntegerInRange (revision, 1, maxModelRevision))
        return {};

    // JSON null is read as void, so it counts as no microphone and the key is left out. A
    // microphone that is present but malformed refuses the whole reference, not just that key.
    if (! microphone.isVoid() && ! (microphone.isString() && hasNonNilUuidDigits (microphone.toString())))
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("id", id);
    result->setProperty ("revision", revision);

    if (! microphone.isVoid())
        result->setProperty ("microphone_id", microphone);

    return out;
}

bool isEnhanceMode (const juce::var& selection)
{
    return readAsText (selection["processingMode"]) == "enhance";
}

bool isCleanOnlyMode (const juce::var& selection)
{
    return readAsText (selection["processingMode"]) == "clean_only";
}

juce::String processingModeName (const juce::var& selection)
{
    if (isEnhanceMode (selection))
        return "enhance";

    if (isCleanOnlyMode (selection))
        return "clean_only";

    return {};
}

juce::String selectionOperationKind (const juce::var& selection)
{
    // These two modes win over everything below, so clone, choir or group settings still present
    // in the selection do not change the kind.
    if (isEnhanceMode (selection))
        return "enhance";

    if (isCleanOnlyMode (selection))
        return "clean_only";

    const auto& group = selection["group"];
    const auto groupMode = isJsonObject (group) ? readAsText (group["mode"]) : juce::String();

    // The clone must be tested before the plain "doubles" further down: a clone with group mode
    // "doubles" is "clone_doubles", and the same group without a clone is "doubles". Group mode
    // "harmony" has an effect only together with a clone.
    if (isJsonObject (selection["clone"]))
    {
        if (groupMode == "doubles")
            return "clone_doubles";

        if (groupMode == "harmony")
            return "clone_harmony";

        return "clone";
    }

    if (isJsonObject (selection["harmonyStack"]))
        return "harmony_stack";

    if (isJsonObject (selection["choir"]))
        return "choir";

    if (groupMode == "doubles")
        return "doubles";

    // The label alone decides here, and more loosely than namesHarmony in RecordingLimits.cpp:
    // "Name - (live)" is a harmony for this function but not for that one.
    if (readAsText (selection["voice"]).contains (" - ("))
        return "harmony";

    return "voice_conversion";
}

juce::var normaliseRecordedVocalQuote (const juce::var& value)
{
    if (! isJsonObject (value))
        return {};

    const auto& credits = value["credits_per_second"];
    const auto& revision = value["revision"];

    if (! varIsIntInRange (credits, 0, maxCreditsPerSecond) || ! varIsIntInRange (revision, 1, maxRateRevision))
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    // The range check above guarantees that a 64-bit value fits, so the narrowing loses nothing.
    result->setProperty ("credits_per_second", (int) credits);
    result->setProperty ("revision", (int) revision);
    return out;
}

bool isValidTranspose (double semitones) noexcept
{
    // Comparing with the floor rejects fractions: 2.5 has the floor 2.0 and fails, while -3.0
    // equals its own floor and passes.
    return std::isfinite (semitones) && semitones == std::floor (semitones) && semitones >= -24.0 && semitones <= 24.0;
}

double readTranspose (const juce::var& object, double fallback)
{
    const auto& transpose = object["transpose"];

    if (isNumber (transpose) && isValidTranspose ((double) transpose))
        return (double) transpose;

    return fallback;
}

juce::String selectionQuality (const juce::var& selection)
{
    const auto& quality = selection["quality"];

    // Only an absent or null value becomes "standard". An unknown text is returned as it is, so
    // callers that test for "standard" and "hq" find it to be neither.
    if (quality.isVoid())
        return "standard";

    return readAsText (quality);
}

bool isHighQualitySelection (const juce::var& selection)
{
    return selectionQuality (selection) == "hq";
}

bool varIsIntInRange (const juce::var& value, int min, int max) noexcept
{
    return isIntegerInRange (value, min, max);
}

juce::var normaliseQualityQuote (const juce::var& value)
{
    if (! isJsonObject (value))
        return {};

    const auto& mode = value["mode"];
    const auto& credits = value["additional_credits_per_second"];
    const auto& revision = value["rate_revision"];

    if (! mode.isString() || ! varIsIntInRange (credits, 0, maxCreditsPerSecond)
        || ! varIsIntInRange (revision, 1, maxRateRevision))
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("mode", mode);
    // The numbers keep the integer width they came with, unlike in normaliseRecordedVocalQuote,
    // which narrows them to 32 bits.
    result->setProperty ("additional_credits_per_second", credits);
    result->setProperty ("rate_revision", revision);
    return out;
}

void writeQualitySelection (juce::DynamicObject& target, const juce::var& selection)
{
    // Read everything first: the selection may be the target itself.
    const auto quality = selectionQuality (selection);
    const auto quote = quality != "standard" ? normaliseQualityQuote (selection["qualityQuote"]) : juce::var();

    // Both keys are removed in every case, so a target that changes from high quality to standard
    // keeps no old quote.
    target.removeProperty ("quality");
    target.removeProperty ("qualityQuote");

    if (quality != "standard")
    {
        target.setProperty ("quality", quality);
        target.setProperty ("qualityQuote", quote);
    }
}
} // namespace qorm
