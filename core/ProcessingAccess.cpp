/*
 * Answers questions of permission, price and length by looking up the selection's operation kind
 * in sections of one access document. The cleanup functions read their section as it stands, while
 * the quality functions first rebuild theirs through normaliseProcessingQuality, so that a
 * malformed entry looks the same as an absent one. Nothing is kept between calls, so an answer
 * holds only for the document and selection passed in.
 */
#include "core/ProcessingAccess.h"

#include "core/CleanupSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"

namespace qorm
{
namespace
{
// Operation kinds are never empty, and an empty Identifier is not allowed.
juce::var modeEntry (const juce::var& modes, const juce::String& kind)
{
    return kind.isEmpty() ? juce::var() : memberValue (modes, juce::Identifier (kind));
}

bool isIntegerOne (const juce::var& value)
{
    // The type is tested before the cast, because the cast alone would also turn 1.9 or the text
    // "1" into 1.
    return isInteger (value) && (juce::int64) value == 1;
}

juce::var normaliseQualityEntry (const juce::var& entry)
{
    // Indexing a var that is no object gives void, so a missing entry needs no check of its own
    // and simply fails the tests below.
    const auto& enabled = entry["enabled"];
    const auto& maxSeconds = entry["max_processing_seconds"];
    const auto& credits = entry["additional_credits_per_second"];
    const auto& revision = entry["rate_revision"];

    // Only a real boolean true opens the entry; a number or text in its place refuses it. A
    // surcharge of 0 is valid, while the seconds and the revision start at 1.
    if (! (enabled.isBool() && (bool) enabled) || ! varIsIntInRange (maxSeconds, 1, 2147483647)
        || ! varIsIntInRange (credits, 0, 10000) || ! varIsIntInRange (revision, 1, 2147483647))
        return {};

    auto* result = new juce::DynamicObject();
    // The var holds a counted reference and so owns the object from here on; no delete is needed.
    juce::var out (result);
    result->setProperty ("enabled", true);
    result->setProperty ("max_processing_seconds", maxSeconds);
    result->setProperty ("additional_credits_per_second", credits);
    result->setProperty ("rate_revision", revision);
    return out;
}
} // namespace

bool isSourceCleanupAllowed (const juce::var& section, const juce::var& selection)
{
    const auto flags = normaliseSourceCleanup (selection["sourceCleanup"]);

    if (! hasSourceCleanup (flags))
        return ! isCleanOnlyMode (selection);

    if (! looseEquals (section["schema_version"], 1))
        return false;

    const auto entry = modeEntry (section["modes"], selectionOperationKind (selection));

    // Each requested flag needs its own permission, and flags not requested are not looked at.
    // Asking for both when the entry has denoise true and dereverb false is refused on the second
    // pass.
    for (auto flag : { "denoise", "dereverb" })
        if ((bool) flags[flag] && ! looseEquals (entry[flag], true))
            return false;

    return true;
}

bool isCleanupSelectionAllowed (const juce::var& section, const juce::var& selection)
{
    if (! isSourceCleanupAllowed (section, selection))
        return false;

    if (! isEnhanceMode (selection))
        return true;

    // The version is tested again because a selection without cleanup flags passes the check above
    // before the section is read.
    return looseEquals (section["schema_version"], 1) && looseEquals (section["enhance"]["enabled"], true);
}

juce::var cleanupRateFor (const juce::var& section, const juce::var& selection)
{
    if (isEnhanceMode (selection))
        return normaliseRecordedVocalQuote (section["enhance"]["rate"]);

    if (isCleanOnlyMode (selection))
        return normaliseRecordedVocalQuote (section["clean_only_rate"]);

    return {};
}

juce::var normaliseProcessingQuality (const juce::var& section)
{
    auto* modes = new juce::DynamicObject();
    juce::var modesVar (modes);

    // Another version leaves "modes" empty, but the result still has its usual shape, so readers
    // need no special case.
    if (isIntegerOne (section["schema_version"]))
    {
        for (auto kind : { "clone", "clone_doubles", "clone_harmony" })
        {
            const auto entry = normaliseQualityEntry (section["modes"][kind]);

            // A failing entry is dropped alone and does not affect the other kinds.
            if (entry.isObject())
                modes->setProperty (kind, entry);
        }
    }

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("schema_version", 1);
    result->setProperty ("modes", modesVar);
    return out;
}

juce::var qualityModeCapability (const juce::var& document, const juce::var& selection)
{
    if (! isIntegerOne (document["schema_version"]))
        return {};

    const auto quality = normaliseProcessingQuality (document["processing_quality"]);
    // Only the three clone kinds survive normalising, so a kind such as "choir" finds nothing here
    // and gets void.
    return cloneJsonValue (modeEntry (quality["modes"], selectionOperationKind (selection)));
}

bool isQualityQuoteCurrent (const juce::var& document, const juce::var& selection)
{
    if (selectionQuality (selection) == "standard")
        return true;

    if (! isHighQualitySelection (selection))
        return false;

    const auto capability = qualityModeCapability (document, selection);
    const auto quote = normaliseQualityQuote (selection["qualityQuote"]);

    // A quote goes stale when any of its three parts moves. One made for "clone" at revision 4
    // fails once the selection becomes "clone_doubles", and also once the entry reaches revision
    // 5, even at an unchanged price.
    return isJsonObject (capability) && isJsonObject (quote)
           && quote["mode"].toString() == selectionOperationKind (selection)
           && looseEquals (quote["rate_revision"], capability["rate_revision"])
           && looseEquals (quote["additional_credits_per_second"], capability["additional_credits_per_second"]);
}

int qualityMaxProcessingSeconds (const juce::var& document, const juce::var& selection, int fallbackSeconds)
{
    if (selectionQuality (selection) == "standard")
        return fallbackSeconds;

    const auto capability = qualityModeCapability (document, selection);

    if (isHighQualitySelection (selection) && isJsonObject (capability))
    {
        const auto limit = readAsInt32 (capability["max_processing_seconds"]);
        // With an entry limit of 60, a fallback of 90 or -1 gives 60 and a fallback of 30 stays
        // 30. A fallback of 0 stays 0, so high quality cannot reopen disabled processing.
        return (fallbackSeconds < 0 || limit < fallbackSeconds) ? limit : fallbackSeconds;
    }

    return 0;
}
} // namespace qorm
