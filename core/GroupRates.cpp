/*
 * Works out what a selection costs per second from a base rate and a document of group rates. The
 * takes are counted first, which also validates the group; then the rate document is reduced to
 * its valid entries and the group's revision and pricing are matched against the entry for its
 * mode. A count of 0 means the selection cannot be priced and becomes -1 in the final result.
 */
#include "core/GroupRates.h"

#include "core/GroupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"

namespace qorm
{
namespace
{
constexpr int maxCreditsPerSecond = 10000;
constexpr int maxRateRevision = 2147483647;

// Gives void when a basic member is missing or out of range, which removes the whole entry.
juce::var readRateEntry (const juce::var& entry, bool withTakePricing)
{
    const auto& enabled = entry["enabled"];
    const auto& credits = entry["credits_per_second"];
    const auto& revision = entry["revision"];

    if (! enabled.isBool() || ! isIntegerInRange (credits, 0, maxCreditsPerSecond)
        || ! isIntegerInRange (revision, 1, maxRateRevision))
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("enabled", enabled);
    result->setProperty ("credits_per_second", credits);
    result->setProperty ("revision", revision);

    // Take pricing that fails its check is left out while the rest of the entry stays. A group
    // that asks for version 2 is then refused in groupCreditsPerSecond.
    if (withTakePricing && readAsInt32 (entry["take_price_version"]) == 2
        && isValidTakePricing (entry["take_pricing"], "doubles"))
    {
        result->setProperty ("take_price_version", 2);
        result->setProperty ("take_pricing", cloneJsonValue (entry["take_pricing"]));
    }

    return out;
}
} // namespace

int groupTakeCount (const juce::var& group, const juce::var& harmonyStack)
{
    if (! isJsonObject (group))
        return isJsonObject (harmonyStack) ? 0 : 1;

    const auto normalised = normaliseGroupSettings (group);

    // Without performance version 2 and a rate revision of at least 1, the group cannot be tied to
    // a rate.
    if (! isJsonObject (normalised) || readAsInt32 (normalised["performance_version"]) != 2
        || readAsInt32 (normalised["rate_revision"]) < 1)
        return 0;

    const auto mode = normalised["mode"].toString();
    const auto count = readAsInt32 (normalised["count"]);

    if (mode == "doubles")
        return isJsonObject (harmonyStack) ? 0 : count;

    if (mode == "harmony")
    {
        const auto stack = normaliseHarmonyStackSettings (harmonyStack);
        const auto* parts = stack["parts"].getArray();

        if (parts == nullptr)
            return 0;

        // Parts with a voice of their own are priced by that voice, not per take.
        int total = 0, withoutOwnVoice = 0;

        for (const auto& part : *parts)
        {
            const auto takes = readAsInt32 (part["takes"]);
            total += takes;

            if (! isJsonObject (part["voice"]))
                withoutOwnVoice += takes;
        }

        // The parts must add up to the group's count. With parts of 2 and 1 takes, the second
        // having its own voice, a count of 3 gives 2 and a count of 4 gives 0. If each part has
        // its own voice the result is also 0.
        return total == count ? withoutOwnVoice : 0;
    }

    return 0;
}

juce::var readGroupRate (const juce::var& rateDocument)
{
    auto* result = new juce::DynamicObject();
    juce::var out (result);

    for (auto kind : { "doubles", "harmony" })
    {
        const auto entry = readRateEntry (rateDocument[kind], juce::String (kind) == "doubles");

        if (entry.isObject())
            result->setProperty (kind, entry);
    }

    return out;
}

int groupCreditsPerSecond (int base, const juce::var& rateDocument, const juce::var& group, const juce::var& harmonyStack)
{
    const auto takes = groupTakeCount (group, harmonyStack);

    // Bounding the base, with at most 14 takes, also keeps the sum at the end well inside an int.
    if (base < 0 || base > maxCreditsPerSecond || takes < 1)
        return -1;

    if (! isJsonObject (group))
        return base;

    // The group counted takes, so it normalised and its mode names a rate entry.
    const auto rates = readGroupRate (rateDocument);
    const auto mode = readAsText (group["mode"]);
    // An Identifier must not be built from empty text; "-" is a name that readGroupRate never
    // writes, so it finds nothing.
    const auto& entry = memberValue (rates, mode.isNotEmpty() ? juce::Identifier (mode) : juce::Identifier ("-"));

    // A group priced under another revision of the rates is stale.
    if (! entry["enabled"].isBool() || ! (bool) entry["enabled"]
        || ! looseEquals (entry["revision"], group["rate_revision"]))
        return -1;

    if (readAsInt32 (group["take_price_version"]) == 2)
    {
        const auto& groupPricing = group["take_pricing"];
        const auto& entryPricing = entry["take_pricing"];

        if (mode != "doubles" || readAsInt32 (entry["take_price_version"]) != 2
            || ! isValidTakePricing (groupPricing, "doubles"))
            return -1;

        // The group carries the pricing it was made with; a difference in any of these three
        // values makes it stale.
        for (auto key : { "kind", "base_credits_per_second", "take_percent" })
            if (! looseEquals (groupPricing[key], entryPricing[key]))
                return -1;

        // Under version 2 pricing the base is returned unchanged, with neither the take count nor
        // the entry's credits added.
        return base;
    }

    if (hasMember (group, "take_price_version"))
        return -1;

    // The entry's credits are charged once and the base once per take: credits 5, base 10 and 3
    // takes give 5 + 3 * 10 = 35.
    return readAsInt32 (entry["credits_per_second"]) + takes * base;
}
} // namespace qorm
