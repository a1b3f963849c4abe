#include "core/GroupRates.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;
using qorm::test::json;
using qorm::test::oneLine;
using qorm::test::withMember;

namespace
{
constexpr auto pricing50 = R"({"kind": "doubles", "base_credits_per_second": 20, "take_percent": 50})";

// Doubles in mode "doubles" that the rates can price: revision 7, performance version 2.
juce::var pricedDoubles (int count)
{
    return json (R"({"mode": "doubles", "count": )" + juce::String (count)
                 + R"(, "takes_per_singer": 1, "seed": 0, "timing_ms": 0, "pitch_cents": 0, "breath_reduction_db": 0,
                      "deess_db": 0, "rate_revision": 7, "performance_version": 2})");
}

juce::var harmonyGroup (int count)
{
    return json (R"({"mode": "harmony", "count": )" + juce::String (count)
                 + R"(, "takes_per_singer": 1, "seed": 0, "timing_ms": 0, "pitch_cents": 0, "breath_reduction_db": 0,
                      "deess_db": 0, "rate_revision": 3, "performance_version": 2})");
}

// Three parts of 2, 1 and 2 takes; the second has a voice of its own.
const juce::var& threePartStack()
{
    static const auto stack = json (R"({"scale": "Dmin", "width": 0.5, "parts": [
        {"interval": 3, "takes": 2},
        {"interval": 5, "takes": 1, "voice": {"voice": "Alto", "model_reference": {"id": 2, "revision": 1}}},
        {"interval": 7, "takes": 2}]})");
    return stack;
}

const juce::var& rates()
{
    static const auto document = json (R"({
        "doubles": {"enabled": true, "credits_per_second": 4, "revision": 7},
        "harmony": {"enabled": true, "credits_per_second": 6, "revision": 3}})");
    return document;
}

juce::var withPricing (const juce::var& value, const char* pricing)
{
    return withMember (withMember (value, "take_price_version", 2), "take_pricing", json (pricing));
}

juce::var choirGroup (const char* members)
{
    return json (R"({"mode": "choir", "count": 4, "takes_per_singer": 1, "seed": 0, "timing_ms": 0, "pitch_cents": 0,
                     "breath_reduction_db": 0, "deess_db": 0, )" + juce::String (members) + "}");
}
} // namespace

TEST (GroupRates, WorkedExamples)
{
    // Doubles without take pricing.
    const auto doubles = pricedDoubles (3);
    EXPECT_EQ (groupTakeCount (doubles, {}), 3);
    EXPECT_EQ (groupCreditsPerSecond (10, rates(), doubles, {}), 34);
    EXPECT_DOUBLE_EQ (groupPriceMultiplier (doubles), 1.0);
    EXPECT_EQ (estimateGroupCredits (12.5, 34, doubles), 425);

    // Doubles with take pricing, on both sides.
    const auto priced = withPricing (doubles, pricing50);
    auto pricedRates = withMember (rates(), "doubles", withPricing (rates()["doubles"], pricing50));
    EXPECT_EQ (groupCreditsPerSecond (10, pricedRates, priced, {}), 10);
    EXPECT_DOUBLE_EQ (groupPriceMultiplier (priced), 1.5);
    EXPECT_EQ (estimateGroupCredits (8.0, 10, priced), 120);

    const auto pricing40 = R"({"kind": "doubles", "base_credits_per_second": 20, "take_percent": 40})";
    pricedRates = withMember (rates(), "doubles", withPricing (rates()["doubles"], pricing40));
    EXPECT_EQ (groupCreditsPerSecond (10, pricedRates, priced, {}), -1) << "the price in force changed";

    // Choir tiers.
    const auto tiers = json (R"({"kind": "choir", "base_credits_per_second": 20, "first_takes": 4, "next_takes": 2,
                                 "next_take_percent": 50, "additional_take_percent": 25})");
    EXPECT_DOUBLE_EQ (doublesTakeMultiplier (tiers, 8), 5.5);
    EXPECT_DOUBLE_EQ (doublesTakeMultiplier (tiers, 3), 3.0);

    // Choir singers sung once or twice under doubling price version 2.
    EXPECT_DOUBLE_EQ (groupPriceMultiplier (choirGroup (R"("singer_takes": [1, 2, 2, 1], "doubling_price_version": 2)")), 1.5);

    // Harmony: only the parts without their own voice are priced per take.
    EXPECT_EQ (groupTakeCount (harmonyGroup (5), threePartStack()), 4);
    EXPECT_EQ (groupCreditsPerSecond (10, rates(), harmonyGroup (5), threePartStack()), 46);
    EXPECT_EQ (groupTakeCount (harmonyGroup (4), threePartStack()), 0);
    EXPECT_EQ (groupCreditsPerSecond (10, rates(), harmonyGroup (4), threePartStack()), -1);
}

TEST (GroupRates, TakeCounts)
{
    const auto allVoiced = json (R"({"scale": "Dmin", "width": 0.5, "parts": [
        {"interval": 3, "takes": 1, "voice": {"voice": "A", "model_reference": {"id": 2, "revision": 1}}}]})");

    struct Case { juce::var group, stack; int takes; const char* what; };
    const Case cases[] = {
        { {}, {}, 1, "plain selection" },
        { {}, threePartStack(), 0, "stack without a group" },
        { pricedDoubles (3), threePartStack(), 0, "doubles with a stack" },
        { qorm::test::withoutMember (pricedDoubles (3), "performance_version"), {}, 0, "no performance version" },
        { withMember (pricedDoubles (3), "performance_version", 1), {}, 0, "performance version 1" },
        { qorm::test::withoutMember (pricedDoubles (3), "rate_revision"), {}, 0, "no rate revision" },
        { withMember (pricedDoubles (9), "count", 9), {}, 0, "invalid group" },
        { harmonyGroup (1), allVoiced, 0, "every part has its own voice" },
        { harmonyGroup (5), json (R"({"scale": "Hmin"})"), 0, "invalid stack" },
        { choirGroup (R"("rate_revision": 7, "performance_version": 2)"), {}, 0, "choir" },
        { json ("[]"), {}, 1, "an array is no group" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (groupTakeCount (c.group, c.stack), c.takes) << c.what;
}

TEST (GroupRates, RateDocument)
{
    const qorm::test::NormaliserCase cases[] = {
        { R"({"harmony": {"revision": 3, "credits_per_second": 6, "enabled": false, "take_price_version": 2,
                          "take_pricing": {"kind": "doubles", "base_credits_per_second": 20, "take_percent": 50}},
              "doubles": {"enabled": true, "credits_per_second": 4, "revision": 7, "take_price_version": 2,
                          "take_pricing": {"kind": "doubles", "base_credits_per_second": 20, "take_percent": 50}, "x": 1},
              "choir": {"enabled": true, "credits_per_second": 1, "revision": 1}})",
          R"({"doubles": {"enabled": true, "credits_per_second": 4, "revision": 7, "take_price_version": 2,
                          "take_pricing": {"kind": "doubles", "base_credits_per_second": 20, "take_percent": 50}},
              "harmony": {"enabled": false, "credits_per_second": 6, "revision": 3}})" },
        // Take pricing that does not pass is left out; the entry stays.
        { R"({"doubles": {"enabled": true, "credits_per_second": 4, "revision": 7, "take_price_version": 2,
                          "take_pricing": {"kind": "doubles", "base_credits_per_second": 20, "take_percent": 150}}})",
          R"({"doubles": {"enabled": true, "credits_per_second": 4, "revision": 7}})" },
        { R"({"doubles": {"enabled": true, "credits_per_second": 4, "revision": 7, "take_price_version": 1,
                          "take_pricing": {"kind": "doubles", "base_credits_per_second": 20, "take_percent": 50}}})",
          R"({"doubles": {"enabled": true, "credits_per_second": 4, "revision": 7}})" },
        { R"({"doubles": {"enabled": true, "credits_per_second": 10001, "revision": 7},
              "harmony": {"enabled": "true", "credits_per_second": 1, "revision": 7}})", "{}" },
        { R"({"doubles": {"enabled": true, "credits_per_second": 1, "revision": 0},
              "harmony": {"enabled": true, "credits_per_second": 1.0, "revision": 7}})", "{}" },
        { "[]", "{}" },
        { "null", "{}" },
    };

    for (const auto& c : cases)
    {
        qorm::test::expectNormalises (readGroupRate, c);
        const auto once = readGroupRate (json (c.input));
        EXPECT_EQ (oneLine (readGroupRate (once)), oneLine (once)) << "reading again changes nothing";
    }
}

TEST (GroupRates, PricesThatCannotBeEstablished)
{
    const auto disabled = json (R"({"doubles": {"enabled": false, "credits_per_second": 4, "revision": 7}})");
    const auto staleRates = json (R"({"doubles": {"enabled": true, "credits_per_second": 4, "revision": 8}})");

    struct Case { int base; juce::var rates, group, stack; int cps; const char* what; };
    const Case cases[] = {
        { 10, {}, {}, {}, 10, "plain selection: the base rate" },
        { 0, {}, {}, {}, 0, "free voice" },
        { 10000, {}, {}, {}, 10000, "highest base rate" },
        { 10001, {}, {}, {}, -1, "base rate too high" },
        { -1, {}, {}, {}, -1, "negative base rate" },
        { 10, rates(), {}, threePartStack(), -1, "stack without a group" },
        { 10, disabled, pricedDoubles (3), {}, -1, "disabled kind" },
        { 10, json ("{}"), pricedDoubles (3), {}, -1, "kind missing from the rates" },
        { 10, staleRates, pricedDoubles (3), {}, -1, "stale rate revision" },
        { 10, rates(), withMember (pricedDoubles (3), "take_price_version", 1), {}, -1, "take price version 1" },
        { 10, rates(), withPricing (pricedDoubles (3), pricing50), {}, -1, "take pricing the rates do not have" },
        { 10, rates(), choirGroup (R"("rate_revision": 7, "performance_version": 2)"), {}, -1, "choir" },
        { 10000, rates(), pricedDoubles (8), {}, 80004, "highest rates" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (groupCreditsPerSecond (c.base, c.rates, c.group, c.stack), c.cps) << c.what;

    // Version 1 prices per take in the multiplier while the rates refuse it.
    EXPECT_DOUBLE_EQ (groupPriceMultiplier (withMember (pricedDoubles (3), "take_price_version", 1)), 3.0);
    EXPECT_DOUBLE_EQ (groupPriceMultiplier (choirGroup (R"("takes_per_singer": 2, "doubling_price_version": 2)")), 2.0);
    EXPECT_DOUBLE_EQ (groupPriceMultiplier (choirGroup (R"("takes_per_singer": 2)")), 1.0);
    EXPECT_DOUBLE_EQ (groupPriceMultiplier (json (R"({"mode": "doubles"})")), 1.0);
}

TEST (GroupRates, MultipliersAndEstimates)
{
    EXPECT_DOUBLE_EQ (doublesTakeMultiplier (json (pricing50), 0), 0.0);
    const auto tiers = json (R"({"kind": "choir", "first_takes": 4, "next_takes": 2, "next_take_percent": 50, "additional_take_percent": 25})");
    for (int takes = 0; takes <= 4; ++takes)
        EXPECT_DOUBLE_EQ (doublesTakeMultiplier (tiers, takes), takes);
    EXPECT_DOUBLE_EQ (doublesTakeMultiplier (json ("{}"), 5), 0.0) << "missing tiers read 0";

    // Unvalidated pricing objects must not overflow.
    EXPECT_DOUBLE_EQ (doublesTakeMultiplier (json (R"({"kind": "doubles", "take_percent": 2147483647})"), 14), 2147483647.0 * 14 / 100);
    // Negative tiers leave about 6.4e9 takes at the last percentage: past 64 bits once multiplied.
    const auto extremeTiers = json (R"({"kind": "choir", "first_takes": -2147483648, "next_takes": -2147483648,
                                        "next_take_percent": 0, "additional_take_percent": 2147483647})");
    EXPECT_DOUBLE_EQ (doublesTakeMultiplier (extremeTiers, 2147483647),
                      (-2147483648.0 * 100 + 6442450943.0 * 2147483647.0) / 100);

    EXPECT_EQ (estimateGroupCredits (0.0, 34, {}), 0);
    EXPECT_EQ (estimateGroupCredits (120.0000001, 1, {}), 121);
    EXPECT_EQ (estimateGroupCredits (120.0, 1, {}), 120);
    EXPECT_EQ (estimateGroupCredits (std::numeric_limits<double>::quiet_NaN(), 10, {}), 0);
    EXPECT_EQ (estimateGroupCredits (std::numeric_limits<double>::infinity(), 10, {}), std::numeric_limits<juce::int64>::max());
}

TEST (GroupRates, LongRecordingsAtTheHighestRatesDoNotOverflow)
{
    // Eight full-price takes at the highest rate for ten hours: 2.88e9 credits, past 32 bits.
    const auto fullPrice = withPricing (pricedDoubles (8), R"({"kind": "doubles", "base_credits_per_second": 0, "take_percent": 100})");
    ASSERT_DOUBLE_EQ (groupPriceMultiplier (fullPrice), 8.0);
    EXPECT_EQ (estimateGroupCredits (36000.0, 10000, fullPrice), 2880000000LL);

    // A choir of seven singers sung twice, priced per take, for a day.
    const auto choir = json (R"({"mode": "choir", "count": 7, "takes_per_singer": 2, "seed": 0, "timing_ms": 0,
                                 "pitch_cents": 0, "breath_reduction_db": 0, "deess_db": 0, "take_price_version": 1})");
    ASSERT_DOUBLE_EQ (groupPriceMultiplier (choir), 14.0);
    EXPECT_EQ (estimateGroupCredits (86400.0, 10000, choir), 12096000000LL);
    EXPECT_EQ (estimateGroupCredits (86400.0, std::numeric_limits<int>::max(), choir),
               (juce::int64) std::ceil (14.0 * (2147483647.0 * 86400.0)));
}
