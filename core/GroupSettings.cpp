/*
 * Validates group settings and rebuilds them into a fresh object, and derives a text for comparing
 * groups apart from their pricing. The mode is read first because it sets the ranges of the counts
 * and decides which optional members are allowed. A single bad known member makes the whole result
 * void, while unknown top-level members are dropped. Members are written in a fixed order, which
 * the comparison text relies on, since it is the JSON of the rebuilt object.
 */
#include "core/GroupSettings.h"

#include "core/JsonValues.h"

#include <set>

namespace qorm
{
namespace
{
constexpr juce::int64 maxSeed = 4294967281LL; // 2^32 - 15, the renderer's seed range
constexpr int maxRateRevision = 2147483647;
constexpr int maxOrderLength = 7;

struct ModeRules
{
    int minCount, maxCount, maxTakesPerSinger;
};

// Leaves the rules untouched for an unknown mode, so callers must test the result before using
// them. A choir, for example, has 2 to 7 singers with up to 2 takes each.
bool rulesForMode (const juce::String& mode, ModeRules& rules)
{
    if (mode == "doubles")  { rules = { 1, 8, 1 };  return true; }
    if (mode == "choir")    { rules = { 2, 7, 2 };  return true; }
    if (mode == "harmony")  { rules = { 1, 14, 1 }; return true; }
    return false;
}

// The rebuilt stereo placement, or void. In choir mode the order covers every
// singer; in harmony mode it covers the stack's parts, each sung once or twice.
juce::var normaliseStereoPlacement (const juce::var& value, const juce::String& mode, int count)
{
    auto* object = value.getDynamicObject();

    if (object == nullptr || (mode != "choir" && mode != "harmony"))
        return {};

    const bool hasOrder = object->hasProperty ("order");

    // The exact member count refuses unknown members: the object holds a version alone, or a
    // version and an order.
    if (object->getProperties().size() != (hasOrder ? 2 : 1))
        return {};

    const auto& version = object->getProperty ("version");

    if (! isInteger (version) || (juce::int64) version != 1)
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("version", 1);

    if (hasOrder)
    {
        const auto& order = object->getProperty ("order");
        const auto* elements = order.getArray();

        if (elements == nullptr || elements->isEmpty() || elements->size() > maxOrderLength)
            return {};

        const int n = elements->size();

        // A choir's order needs one element per singer. A harmony order of n parts accepts n to 2n
        // takes, so 3 parts fit counts 3 to 6, and the longest order of 7 reaches the mode's
        // maximum of 14.
        if (mode == "choir" ? n != count : (count < n || count > 2 * n))
            return {};

        std::set<juce::int64> seen;

        // With n distinct values, all from 0 to n - 1, the order is a permutation: 2, 0, 1 passes,
        // while 0, 1, 1 fails at the repeated 1.
        for (const auto& element : *elements)
            if (! isIntegerInRange (element, 0, n - 1) || ! seen.insert ((juce::int64) element).second)
                return {};

        result->setProperty ("order", cloneJsonValue (order));
    }

    return out;
}
} // namespace

bool hasIntInRange (const juce::var& object, const juce::Identifier& key, int min, int max)
{
    return isIntegerInRange (object[key], min, max);
}

bool isValidTakePricing (const juce::var& value, const juce::String& expectedKind)
{
    auto* object = value.getDynamicObject();

    // Harmony has no take pricing of its own, so that kind fails here even when the object names
    // it.
    if (object == nullptr || readAsText (value["kind"]) != expectedKind
        || (expectedKind != "choir" && expectedKind != "doubles")
        || ! hasIntInRange (value, "base_credits_per_second", 0, 10000))
        return false;

    if (expectedKind == "doubles")
        return object->getProperties().size() == 3 && hasIntInRange (value, "take_percent", 0, 100);

    // The first and next takes share a limit of 14: with 10 first takes, at most 4 next takes are
    // accepted. The additional percentage may not exceed the next one. Each bound is read from a
    // member that an earlier test has already checked, so the order of the tests matters.
    return object->getProperties().size() == 6
           && hasIntInRange (value, "first_takes", 1, 14)
           && hasIntInRange (value, "next_takes", 0, 14 - readAsInt32 (value["first_takes"]))
           && hasIntInRange (value, "next_take_percent", 0, 100)
           && hasIntInRange (value, "additional_take_percent", 0, readAsInt32 (value["next_take_percent"]));
}

juce::var normaliseGroupSettings (const juce::var& value)
{
    if (! isJsonObject (value))
        return {};

    const auto mode = readAsText (value["mode"]);
    const auto& count = value["count"];
    const auto& takesPerSinger = value["takes_per_singer"];
    const auto& seed = value["seed"];
    ModeRules rules;

    // The mode test must stay first: it fills in the rules that the following range checks read,
    // and they are uninitialised until then.
    if (! rulesForMode (mode, rules) || ! isIntegerInRange (count, rules.minCount, rules.maxCount)
        || ! isIntegerInRange (takesPerSinger, 1, rules.maxTakesPerSinger) || ! isIntegerInRange (seed, 0, maxSeed))
        return {};

    const bool choir = mode == "choir";
    const int singers = (int) count;

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("mode", mode);
    result->setProperty ("count", count);
    result->setProperty ("takes_per_singer", takesPerSinger);
    result->setProperty ("seed", seed);

    auto present = [&value] (const char* key) { return hasMember (value, key); };

    if (present ("stereo_placement"))
    {
        auto placement = normaliseStereoPlacement (value["stereo_placement"], mode, singers);

        if (placement.isVoid())
            return {};

        result->setProperty ("stereo_placement", placement);
    }

    if (present ("octave_balance"))
    {
        const auto& balance = value["octave_balance"];

        if (! isFiniteNumberInRange (balance, -1.0, 1.0))
            return {};

        // Zero is left out, so a group stating a balance of 0 rebuilds to the same object as one
        // without it.
        if ((double) balance != 0.0)
            result->setProperty ("octave_balance", balance);
    }

    for (auto key : { "pan_layout_version", "doubling_price_version" })
    {
        if (! present (key))
            continue;

        const auto& version = value[key];
        // Both versions belong to choirs. Version 2 suits either key, and version 3 the pan layout
        // alone.
        const bool allowed = choir && (isIntegerInRange (version, 2, 2)
                                       || (juce::String (key) == "pan_layout_version" && isIntegerInRange (version, 3, 3)));

        if (! allowed)
            return {};

        result->setProperty (key, version);
    }

    if (present ("take_price_version"))
    {
        if (! isIntegerInRange (value["take_price_version"], 1, 2))
            return {};

        result->setProperty ("take_price_version", value["take_price_version"]);
    }

    // Version 2 and the pricing object go together: version 2 needs pricing of the group's own
    // mode, which rules out harmony, and pricing under version 1 or no version is refused.
    if (readAsInt32 (value["take_price_version"]) == 2)
    {
        if (! isValidTakePricing (value["take_pricing"], mode))
            return {};

        result->setProperty ("take_pricing", cloneJsonValue (value["take_pricing"]));
    }
    else if (present ("take_pricing"))
    {
        return {};
    }

    if (present ("singer_takes"))
    {
        const auto& singerTakes = value["singer_takes"];
        const auto* elements = singerTakes.getArray();

        // The list needs one entry per singer, each 1 or 2, so a choir of 4 needs exactly 4
        // entries.
        if (! choir || elements == nullptr || elements->size() != singers)
            return {};

        for (const auto& element : *elements)
            if (! isIntegerInRange (element, 1, 2))
                return {};

        result->setProperty ("singer_takes", cloneJsonValue (singerTakes));
    }

    if (present ("stereo_width"))
    {
        if (mode != "doubles" || ! isFiniteNumberInRange (value["stereo_width"], 0.0, 1.0))
            return {};

        result->setProperty ("stereo_width", value["stereo_width"]);
    }

    if (present ("stereo_arc"))
    {
        // In a choir the arc depends on pan layout 3; the other modes accept it without a layout
        // version.
        if ((choir && readAsInt32 (value["pan_layout_version"]) != 3)
            || ! isFiniteNumberInRange (value["stereo_arc"], 0.0, 1.0))
            return {};

        result->setProperty ("stereo_arc", value["stereo_arc"]);
    }

    const std::pair<const char*, double> amounts[] = {
        { "timing_ms", 100.0 }, { "pitch_cents", 20.0 }, { "breath_reduction_db", 48.0 }, { "deess_db", 12.0 }
    };

    // These four amounts have no presence test and no default, unlike the optional members above.
    // Each runs from 0 to its own bound, both included.
    for (const auto& [key, bound] : amounts)
    {
        if (! isFiniteNumberInRange (value[key], 0.0, bound))
            return {};

        result->setProperty (key, value[key]);
    }

    // The detector is written out even when the input leaves it off, so an absent one and a stated
    // "heuristic" rebuild alike.
    const auto detector = present ("breath_detector") ? readAsText (value["breath_detector"]) : juce::String ("heuristic");

    if (detector != "heuristic" && detector != "respiro")
        return {};

    result->setProperty ("breath_detector", detector);

    // The two revisions are read by value: null is the same as absent.
    const auto& rateRevision = value["rate_revision"];

    if (! rateRevision.isVoid())
    {
        if (! isIntegerInRange (rateRevision, 1, maxRateRevision))
            return {};

        result->setProperty ("rate_revision", rateRevision);
    }

    const auto& performanceVersion = value["performance_version"];

    if (! performanceVersion.isVoid())
    {
        if (! isIntegerInRange (performanceVersion, 1, 2))
            return {};

        result->setProperty ("performance_version", performanceVersion);
    }

    return out;
}

// Two groups that differ only in pricing members give the same text. Normalising first evens out
// the member order and drops unknown members; invalid groups all become void and so share one
// text.
juce::String groupPricingIdentity (const juce::var& value)
{
    auto group = normaliseGroupSettings (value);

    if (auto* object = group.getDynamicObject())
    {
        // Removal works on the object that normalising has just made, so the caller's group keeps
        // its pricing.
        for (auto key : { "rate_revision", "doubling_price_version", "take_price_version", "take_pricing" })
            object->removeProperty (key);

        // Defaults made explicit, as doubles and as the last key, so that a group
        // leaving them out matches one that states them.
        auto restateLast = [object] (const char* key, double whenMissing)
        {
            // Properties keep their insertion order, so setting a value in place would leave a
            // stated key in the middle but add a missing one at the end. Removing it first puts
            // both at the end.
            const auto v = readAsDouble (object->getProperty (key), whenMissing);
            object->removeProperty (key);
            object->setProperty (key, v);
        };

        // Doubles with a stereo width of 1 and doubles without one therefore compare equal.
        // Harmony, and choirs under another pan layout, get no default, so there an absent arc
        // stays different from a stated one.
        const auto mode = object->getProperty ("mode").toString();

        if (mode == "doubles")
            restateLast ("stereo_width", 1.0);
        else if (mode == "choir" && readAsInt32 (object->getProperty ("pan_layout_version")) == 3)
            restateLast ("stereo_arc", 0.8);
    }

    return juce::JSON::toString (group);
}
} // namespace qorm
