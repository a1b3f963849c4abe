#include "core/GroupRates.h"

#include "core/GroupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"

#include <cmath>
#include <limits>

namespace qorm
{
namespace
{
constexpr int maxCreditsPerSecond = 10000;
constexpr int maxRateRevision = 2147483647;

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

    if (base < 0 || base > maxCreditsPerSecond || takes < 1)
        return -1;

    if (! isJsonObject (group))
        return base;

    // The group counted takes, so it normalised and its mode names a rate entry.
    const auto rates = readGroupRate (rateDocument);
    const auto mode = readAsText (group["mode"]);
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

        for (auto key : { "kind", "base_credits_per_second", "take_percent" })
            if (! looseEquals (groupPricing[key], entryPricing[key]))
                return -1;

        return base;
    }

    if (hasMember (group, "take_price_version"))
        return -1;

    return readAsInt32 (entry["credits_per_second"]) + takes * base;
}

double doublesTakeMultiplier (const juce::var& takePricing, int takes)
{
    auto read = [&takePricing] (const char* key) { return (juce::int64) readAsInt32 (takePricing[key]); };

    // The pricing object may come from anywhere: the counts stay in 64 bits and the
    // products are taken in double precision, which cannot overflow and agrees with
    // 32-bit arithmetic wherever that does not overflow.
    double numerator = 0.0;

    if (readAsText (takePricing["kind"]) == "doubles")
    {
        numerator = (double) read ("take_percent") * takes;
    }
    else
    {
        const juce::int64 all = takes;
        const auto first = std::min (read ("first_takes"), all);
        const auto next = std::min (read ("next_takes"), all - first);
        const auto rest = all - first - next;
        numerator = (double) first * 100.0 + (double) next * (double) read ("next_take_percent")
                    + (double) rest * (double) read ("additional_take_percent");
    }

    return numerator / 100.0;
}

double groupPriceMultiplier (const juce::var& group)
{
    const auto normalised = normaliseGroupSettings (group);

    if (! isJsonObject (normalised))
        return 1.0;

    const auto mode = normalised["mode"].toString();
    const auto count = readAsInt32 (normalised["count"]);
    const auto takesPerSinger = readAsInt32 (normalised["takes_per_singer"], 1);
    const auto* singerTakes = normalised["singer_takes"].getArray();

    int takes = 0;

    for (int i = 0; i < count; ++i)
    {
        if (mode != "choir")
            takes += 1;
        else if (singerTakes != nullptr)
            takes += readAsInt32 ((*singerTakes)[i]);
        else
            takes += takesPerSinger;
    }

    const auto takePriceVersion = readAsInt32 (normalised["take_price_version"]);

    if (takePriceVersion == 2)
        return doublesTakeMultiplier (normalised["take_pricing"], takes);

    if (takePriceVersion == 1)
        return (double) takes;

    if (mode == "choir" && readAsInt32 (normalised["doubling_price_version"]) == 2)
        return (double) takes / (double) count;

    return 1.0;
}

juce::int64 estimateGroupCredits (double seconds, int creditsPerSecond, const juce::var& group)
{
    const auto credits = std::ceil (groupPriceMultiplier (group) * ((double) creditsPerSecond * seconds));

    if (std::isnan (credits))
        return 0;

    // 2^63 is exact as a double; anything at or beyond it saturates.
    constexpr auto limit = 9223372036854775808.0;

    if (credits >= limit)
        return std::numeric_limits<juce::int64>::max();

    if (credits < -limit)
        return std::numeric_limits<juce::int64>::min();

    return (juce::int64) credits;
}
} // namespace qorm
