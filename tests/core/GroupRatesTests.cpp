/*
 * Checks how a group of takes is priced per second of audio. groupTakeCount says how many takes
 * are charged, readGroupRate cleans the document of rates, and groupCreditsPerSecond combines a
 * base rate, the rates, a group and an optional harmony stack into one figure. A group carries the
 * rate revision it was priced under, and the price is given only if that agrees with the rates. A
 * take count of 0 means the takes cannot be priced, and a price of -1 means no price can be
 * established, while a price of 0 is a real one.
 */
#include "core/GroupRates.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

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

// Revision 3 is the harmony revision in rates(); the two must stay equal for the worked examples
// to get a price.
juce::var harmonyGroup (int count)
{
    return json (R"({"mode": "harmony", "count": )" + juce::String (count)
                 + R"(, "takes_per_singer": 1, "seed": 0, "timing_ms": 0, "pitch_cents": 0, "breath_reduction_db": 0,
                      "deess_db": 0, "rate_revision": 3, "performance_version": 2})");
}

// Three parts of 2, 1 and 2 takes; the second has a voice of its own.
const juce::var& threePartStack()
{
    // The static value is shared by all callers, so tests must not set members on it. The takes
    // add up to 5, which is the count a matching group needs.
    static const auto stack = json (R"({"scale": "Dmin", "width": 0.5, "parts": [
        {"interval": 3, "takes": 2},
        {"interval": 5, "takes": 1, "voice": {"voice": "Alto", "model_reference": {"id": 2, "revision": 1}}},
        {"interval": 7, "takes": 2}]})");
    return stack;
}

const juce::var& rates()
{
    // The revisions differ between the two kinds, so a group checked against the wrong entry would
    // not be priced.
    static const auto document = json (R"({
        "doubles": {"enabled": true, "credits_per_second": 4, "revision": 7},
        "harmony": {"enabled": true, "credits_per_second": 6, "revision": 3}})");
    return document;
}

// Sets the version and the terms together, and serves both for a group and for an entry of the
// rates, since both use the same two members.
juce::var withPricing (const juce::var& value, const char* pricing)
{
    return withMember (withMember (value, "take_price_version", 2), "take_pricing", json (pricing));
}

// The members are inserted as JSON text after a trailing comma, so at least one must be given and
// the text must have no braces.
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
    // Without take pricing the price is takes times base rate plus the rate of the kind: 3 * 10 +
    // 4 = 34.
    EXPECT_EQ (groupTakeCount (doubles, {}), 3);
    EXPECT_EQ (groupCreditsPerSecond (10, rates(), doubles, {}), 34);

    // Doubles with take pricing, on both sides.
    const auto priced = withPricing (doubles, pricing50);
    // The rates must carry the same terms as the group. The result then no longer follows the sum
    // used above, which would give 34.
    auto pricedRates = withMember (rates(), "doubles", withPricing (rates()["doubles"], pricing50));
    EXPECT_EQ (groupCreditsPerSecond (10, pricedRates, priced, {}), 10);

    const auto pricing40 = R"({"kind": "doubles", "base_credits_per_second": 20, "take_percent": 40})";
    // The group still holds 50 percent while the rates now say 40, so the price agreed for the
    // group no longer applies and the answer is -1.
    pricedRates = withMember (rates(), "doubles", withPricing (rates()["doubles"], pricing40));
    EXPECT_EQ (groupCreditsPerSecond (10, pricedRates, priced, {}), -1) << "the price in force changed";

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
    // No group at all counts as one take, and so does an array in its place. A group that is there
    // but cannot be priced gives 0, as does a stack without a group. Performance version 1 is
    // valid in the settings, yet it is not enough for a take count.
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
    // Only doubles and harmony come back, in that order, and harmony loses its take pricing even
    // when the terms are well formed. Bad take pricing costs just those two members, but a bad
    // rate, revision or enabled flag costs the whole entry. Numbers must be integers, so 1.0 is
    // refused. A disabled entry is still kept.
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
        // Feeding the result back in shows that the cleaned form is itself valid input and stays
        // the same.
        const auto once = readGroupRate (json (c.input));
        EXPECT_EQ (oneLine (readGroupRate (once)), oneLine (once)) << "reading again changes nothing";
    }
}

TEST (GroupRates, PricesThatCannotBeEstablished)
{
    const auto disabled = json (R"({"doubles": {"enabled": false, "credits_per_second": 4, "revision": 7}})");
    // pricedDoubles carries revision 7, so revision 8 here stands for rates that changed after the
    // group was priced.
    const auto staleRates = json (R"({"doubles": {"enabled": true, "credits_per_second": 4, "revision": 8}})");

    struct Case { int base; juce::var rates, group, stack; int cps; const char* what; };
    // The limit of 10000 holds for the base rate and not for the total: 8 takes at 10000 plus 4
    // give 80004. Take terms must agree in both directions, so pricing in the group that the rates
    // lack is refused too.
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
}
