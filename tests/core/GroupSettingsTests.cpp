/*
 * Checks the validation of group settings for the modes doubles, choir and harmony.
 * normaliseGroupSettings either refuses a value or returns it in a fixed member order with unknown
 * members removed; isValidTakePricing and hasIntInRange test the pricing terms and single
 * integers. groupPricingIdentity reduces a group to a text that leaves out price terms and
 * defaults, so that groups which sound the same compare equal. The tests start from a minimal
 * valid group and change a few members, given as JSON text so that 2, 2.0 and "2" stay distinct.
 */
#include "core/GroupSettings.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using qorm::test::json;
using qorm::test::oneLine;
using qorm::test::withMember;

namespace
{
// The required members of a group in the given mode.
juce::var group (const char* mode, int count, int takesPerSinger = 1)
{
    // These eight members are enough for a valid group when the count suits the mode. Nothing is
    // checked here, so callers can also build groups that must be refused.
    return json (R"({"mode": ")" + juce::String (mode) + R"(", "count": )" + juce::String (count)
                 + R"(, "takes_per_singer": )" + juce::String (takesPerSinger)
                 + R"(, "seed": 0, "timing_ms": 0, "pitch_cents": 0, "breath_reduction_db": 0, "deess_db": 0})");
}

bool accepted (const juce::var& value)
{
    // A refusal is recognised by the result not being an object, whatever was wrong with the
    // input.
    return normaliseGroupSettings (value).isObject();
}

juce::var with (juce::var value, std::initializer_list<std::pair<const char*, const char*>> members)
{
    // Members are applied in the order given, and each value is parsed as JSON. Text therefore
    // needs its own quotes: "\"3\"" is a string, while "3" is an integer.
    for (const auto& [key, text] : members)
        value = withMember (value, key, json (text));

    return value;
}

// Doubles terms have three members and choir terms six. The kind inside must match the mode of the
// group that carries them.
constexpr auto doublesPricing = R"({"kind": "doubles", "base_credits_per_second": 20, "take_percent": 50})";
constexpr auto choirPricing = R"({"kind": "choir", "base_credits_per_second": 20, "first_takes": 4, "next_takes": 2,
                                  "next_take_percent": 50, "additional_take_percent": 25})";
} // namespace

TEST (GroupSettings, Normalisation)
{
    // The first row shows the default breath detector being filled in. The second uses the highest
    // accepted timing, pitch, breath reduction and de-essing values, 100, 20, 48 and 12, and a
    // seed beyond the signed 32-bit range. In the third a stereo width of 1 stays in the output,
    // although the pricing identity later treats it like no width at all.
    const qorm::test::NormaliserCase cases[] = {
        { R"({"mode": "doubles", "count": 1, "takes_per_singer": 1, "seed": 0, "timing_ms": 0, "pitch_cents": 0,
              "breath_reduction_db": 0, "deess_db": 0})",
          R"({"mode": "doubles", "count": 1, "takes_per_singer": 1, "seed": 0, "timing_ms": 0, "pitch_cents": 0,
              "breath_reduction_db": 0, "deess_db": 0, "breath_detector": "heuristic"})" },
        // Every optional key of choir mode, given out of order, comes back in the fixed order.
        { R"({"performance_version": 2, "rate_revision": 9, "breath_detector": "respiro", "deess_db": 12, "breath_reduction_db": 48,
              "pitch_cents": 20, "timing_ms": 100, "stereo_arc": 0.5, "singer_takes": [1, 2, 2],
              "take_pricing": {"kind": "choir", "base_credits_per_second": 20, "first_takes": 4, "next_takes": 2, "next_take_percent": 50, "additional_take_percent": 25},
              "take_price_version": 2, "doubling_price_version": 2, "pan_layout_version": 3, "octave_balance": -1,
              "stereo_placement": {"order": [2, 0, 1], "version": 1}, "seed": 4294967281, "takes_per_singer": 2, "count": 3,
              "mode": "choir", "unknown": 1})",
          R"({"mode": "choir", "count": 3, "takes_per_singer": 2, "seed": 4294967281,
              "stereo_placement": {"version": 1, "order": [2, 0, 1]}, "octave_balance": -1, "pan_layout_version": 3,
              "doubling_price_version": 2, "take_price_version": 2,
              "take_pricing": {"kind": "choir", "base_credits_per_second": 20, "first_takes": 4, "next_takes": 2, "next_take_percent": 50, "additional_take_percent": 25},
              "singer_takes": [1, 2, 2], "stereo_arc": 0.5, "timing_ms": 100, "pitch_cents": 20, "breath_reduction_db": 48,
              "deess_db": 12, "breath_detector": "respiro", "rate_revision": 9, "performance_version": 2})" },
        // A zero octave balance and null revisions leave no trace.
        { R"({"mode": "doubles", "count": 2, "takes_per_singer": 1, "seed": 3, "timing_ms": 1.5, "pitch_cents": 0,
              "breath_reduction_db": 0, "deess_db": 0, "octave_balance": 0.0, "stereo_width": 1, "rate_revision": null,
              "performance_version": null})",
          R"({"mode": "doubles", "count": 2, "takes_per_singer": 1, "seed": 3, "stereo_width": 1, "timing_ms": 1.5,
              "pitch_cents": 0, "breath_reduction_db": 0, "deess_db": 0, "breath_detector": "heuristic"})" },
    };

    for (const auto& c : cases)
        qorm::test::expectNormalises (normaliseGroupSettings, c);

    // A placement without an order is valid and comes back without one; no default order is
    // written in.
    EXPECT_EQ (oneLine (normaliseGroupSettings (withMember (group ("harmony", 3), "stereo_placement", json (R"({"version": 1})")))["stereo_placement"]),
               R"({"version": 1})");
}

TEST (GroupSettings, CountsAndTakesByMode)
{
    struct Case { const char* mode; int count, takesPerSinger; bool accepted; };
    // Doubles take 1 to 8 and harmony 1 to 14, both with one take per singer. A choir has 2 to 7
    // singers with one or two takes each, so it reaches 7 * 2 = 14 takes. Mode names must match in
    // case.
    const Case cases[] = {
        { "doubles", 1, 1, true }, { "doubles", 8, 1, true }, { "doubles", 9, 1, false }, { "doubles", 0, 1, false },
        { "doubles", 2, 2, false },
        { "choir", 2, 1, true }, { "choir", 7, 2, true }, { "choir", 1, 1, false }, { "choir", 8, 1, false },
        { "choir", 3, 3, false }, { "choir", 3, 0, false },
        { "harmony", 1, 1, true }, { "harmony", 14, 1, true }, { "harmony", 15, 1, false }, { "harmony", 2, 2, false },
        { "Doubles", 2, 1, false }, { "", 2, 1, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (accepted (group (c.mode, c.count, c.takesPerSinger)), c.accepted) << c.mode << " " << c.count << "x" << c.takesPerSinger;

    // A count of 2 is valid in all three modes, so here only the floating type can cause the
    // refusal.
    for (auto mode : { "doubles", "choir", "harmony" })
        EXPECT_FALSE (accepted (with (group (mode, 2), { { "count", "2.0" } }))) << mode;
}

// A member that is present but invalid refuses the whole group instead of being dropped. Null is
// no way round this for members such as octave_balance, take_pricing or breath_detector;
// rate_revision and performance_version differ, since their nulls are removed, as the
// normalisation cases show.
TEST (GroupSettings, MemberRules)
{
    // Each group is built from a valid base with one or two members changed, and the text names
    // the rule that decides the row.
    struct Case { juce::var group; bool accepted; const char* what; };
    // The largest seed is 4294967281, which is 2^32 - 15. In a choir a placement order must name
    // every singer from 0 to count - 1 once, so [1, 0] is too short for three. In harmony it lists
    // parts instead: two parts go with 3 takes but not with 5 or 1, which fits one or two takes
    // for each part. Take price version 2 needs pricing of the group's own kind, and version 1
    // must come without any. An arc in a choir needs pan layout 3.
    const Case cases[] = {
        { with (group ("doubles", 2), { { "seed", "4294967281" } }), true, "largest seed" },
        { with (group ("doubles", 2), { { "seed", "4294967282" } }), false, "seed past the renderer's range" },
        { with (group ("doubles", 2), { { "seed", "4294967295" } }), false, "seed 2^32 - 1" },
        { with (group ("doubles", 2), { { "seed", "-1" } }), false, "negative seed" },
        { with (group ("doubles", 2), { { "stereo_placement", R"({"version": 1})" } }), false, "placement in doubles" },
        { with (group ("choir", 3), { { "stereo_placement", R"({"version": 1, "order": [0, 0, 1]})" } }), false, "repeated singer" },
        { with (group ("choir", 3), { { "stereo_placement", R"({"version": 1, "order": [0, 1, 3]})" } }), false, "singer out of range" },
        { with (group ("choir", 3), { { "stereo_placement", R"({"version": 1, "order": [1, 0]})" } }), false, "order shorter than the choir" },
        { with (group ("choir", 3), { { "stereo_placement", R"({"version": 1, "order": [1.0, 0, 2]})" } }), false, "floating element" },
        { with (group ("choir", 3), { { "stereo_placement", R"({"version": 1, "order": null})" } }), false, "null order" },
        { with (group ("harmony", 3), { { "stereo_placement", R"({"version": 1, "order": [1, 0]})" } }), true, "2 parts, 3 takes" },
        { with (group ("harmony", 5), { { "stereo_placement", R"({"version": 1, "order": [1, 0]})" } }), false, "2 parts, 5 takes" },
        { with (group ("harmony", 1), { { "stereo_placement", R"({"version": 1, "order": [1, 0]})" } }), false, "2 parts, 1 take" },
        { with (group ("choir", 3), { { "stereo_placement", R"({"version": 1, "mode": "x"})" } }), false, "extra key" },
        { with (group ("choir", 3), { { "stereo_placement", R"({"version": 2})" } }), false, "version 2" },
        { with (group ("choir", 3), { { "stereo_placement", R"({"version": 1.0})" } }), false, "floating version" },
        { with (group ("choir", 3), { { "stereo_placement", R"({"order": [0, 1, 2]})" } }), false, "no version" },
        { with (group ("doubles", 2), { { "octave_balance", "1" } }), true, "octave balance 1" },
        { with (group ("doubles", 2), { { "octave_balance", "1.01" } }), false, "octave balance 1.01" },
        { with (group ("doubles", 2), { { "octave_balance", "null" } }), false, "octave balance null" },
        { with (group ("choir", 2), { { "pan_layout_version", "3" } }), true, "pan layout 3 in choir" },
        { with (group ("doubles", 2), { { "pan_layout_version", "3" } }), false, "pan layout in doubles" },
        { with (group ("choir", 2), { { "pan_layout_version", "1" } }), false, "pan layout 1" },
        { with (group ("choir", 2), { { "doubling_price_version", "3" } }), false, "doubling price 3" },
        { with (group ("choir", 2), { { "doubling_price_version", "null" } }), false, "doubling price null" },
        { with (group ("doubles", 2), { { "take_price_version", "1" } }), true, "take price 1" },
        { with (group ("doubles", 2), { { "take_price_version", "2" } }), false, "take price 2 without pricing" },
        { with (group ("doubles", 2), { { "take_price_version", "2" }, { "take_pricing", doublesPricing } }), true, "take price 2 with pricing" },
        { with (group ("doubles", 2), { { "take_price_version", "2" }, { "take_pricing", choirPricing } }), false, "pricing of another kind" },
        { with (group ("choir", 2), { { "take_price_version", "2" }, { "take_pricing", choirPricing } }), true, "choir pricing" },
        { with (group ("doubles", 2), { { "take_pricing", doublesPricing } }), false, "pricing without a version" },
        { with (group ("doubles", 2), { { "take_price_version", "1" }, { "take_pricing", doublesPricing } }), false, "pricing beside version 1" },
        { with (group ("doubles", 2), { { "take_pricing", "null" } }), false, "null pricing" },
        { with (group ("harmony", 2), { { "take_price_version", "2" }, { "take_pricing", doublesPricing } }), false, "harmony under take pricing" },
        { with (group ("choir", 3), { { "singer_takes", "[1, 2]" } }), false, "too few singers" },
        { with (group ("choir", 3), { { "singer_takes", "[1, 2, 3]" } }), false, "three takes" },
        { with (group ("doubles", 3), { { "singer_takes", "[1, 1, 1]" } }), false, "singer takes in doubles" },
        { with (group ("doubles", 2), { { "stereo_width", "1.5" } }), false, "wide stereo" },
        { with (group ("choir", 2), { { "stereo_width", "0.5" } }), false, "stereo width in choir" },
        { with (group ("doubles", 2), { { "stereo_arc", "0.5" } }), true, "arc in doubles" },
        { with (group ("harmony", 2), { { "stereo_arc", "0.5" } }), true, "arc in harmony" },
        { with (group ("choir", 2), { { "stereo_arc", "0.5" } }), false, "arc in choir without layout 3" },
        { with (group ("choir", 2), { { "stereo_arc", "0.5" }, { "pan_layout_version", "2" } }), false, "arc in choir with layout 2" },
        { with (group ("doubles", 2), { { "timing_ms", "null" } }), false, "missing timing" },
        { with (group ("doubles", 2), { { "timing_ms", "100.5" } }), false, "timing too large" },
        { with (group ("doubles", 2), { { "pitch_cents", "20.5" } }), false, "pitch too large" },
        { with (group ("doubles", 2), { { "breath_reduction_db", "-1" } }), false, "negative breath reduction" },
        { with (group ("doubles", 2), { { "deess_db", "12.5" } }), false, "de-essing too large" },
        { with (group ("doubles", 2), { { "deess_db", "\"1\"" } }), false, "de-essing as text" },
        { with (group ("doubles", 2), { { "breath_detector", "\"Respiro\"" } }), false, "detector in another case" },
        { with (group ("doubles", 2), { { "breath_detector", "null" } }), false, "null detector" },
        { with (group ("doubles", 2), { { "rate_revision", "0" } }), false, "revision 0" },
        { with (group ("doubles", 2), { { "rate_revision", "2147483648" } }), false, "revision past 32 bits" },
        { with (group ("doubles", 2), { { "rate_revision", "\"3\"" } }), false, "revision as text" },
        { with (group ("doubles", 2), { { "performance_version", "3" } }), false, "performance version 3" },
        { with (group ("doubles", 2), { { "performance_version", "1" } }), true, "performance version 1" },
    };

    // One loop covers both outcomes, so the accepted rows guard against rules that are too strict
    // just as the others guard against rules that are too loose.
    for (const auto& c : cases)
        EXPECT_EQ (accepted (c.group), c.accepted) << c.what;

    // Leaving out a required member is refused just like setting it to null in the table above.
    EXPECT_FALSE (accepted (qorm::test::withoutMember (group ("doubles", 2), "timing_ms")));
    // Valid JSON that is not an object must be refused without reaching the member rules,
    // including the bare name of a mode.
    for (auto notAnObject : { "\"doubles\"", "[]", "null", "2" })
        EXPECT_FALSE (accepted (json (notAnObject))) << notAnObject;
}

TEST (GroupSettings, TakePricing)
{
    struct Case { const char* pricing; const char* kind; bool valid; };
    // The members must be exactly those of the kind: an extra, renamed or absent one fails, and so
    // does 20.0 in place of 20. Harmony has no terms, even if the kind inside says so. For a choir
    // 4 + 10 = 14 takes pass, while 4 + 11 and 15 + 0, both 15, do not. At least one first take is
    // needed, and the additional percentage may not exceed the next one, so 51 after 50 is
    // refused.
    const Case cases[] = {
        { doublesPricing, "doubles", true },
        { doublesPricing, "choir", false },
        { doublesPricing, "harmony", false },
        { R"({"kind": "doubles", "base_credits_per_second": 20, "take_percent": 50, "x": 1})", "doubles", false },
        { R"({"kind": "doubles", "base_credits_per_second": 20, "take_percent": 100})", "doubles", true },
        { R"({"kind": "doubles", "base_credits_per_second": 20, "take_percent": 101})", "doubles", false },
        { R"({"kind": "doubles", "base_credits_per_second": 10001, "take_percent": 50})", "doubles", false },
        { R"({"kind": "doubles", "base_credits_per_second": 20.0, "take_percent": 50})", "doubles", false },
        { R"({"kind": "doubles", "base_credits_per_second": 20, "percent": 50})", "doubles", false },
        { R"({"kind": "harmony", "base_credits_per_second": 20, "take_percent": 50})", "harmony", false },
        { choirPricing, "choir", true },
        { R"({"kind": "choir", "base_credits_per_second": 0, "first_takes": 4, "next_takes": 10, "next_take_percent": 0, "additional_take_percent": 0})", "choir", true },
        { R"({"kind": "choir", "base_credits_per_second": 0, "first_takes": 4, "next_takes": 11, "next_take_percent": 0, "additional_take_percent": 0})", "choir", false },
        { R"({"kind": "choir", "base_credits_per_second": 0, "first_takes": 4, "next_takes": 2, "next_take_percent": 50, "additional_take_percent": 51})", "choir", false },
        { R"({"kind": "choir", "base_credits_per_second": 0, "first_takes": 0, "next_takes": 2, "next_take_percent": 50, "additional_take_percent": 5})", "choir", false },
        { R"({"kind": "choir", "base_credits_per_second": 0, "first_takes": 15, "next_takes": 0, "next_take_percent": 50, "additional_take_percent": 5})", "choir", false },
        { R"({"kind": "choir", "base_credits_per_second": 0, "first_takes": 4, "next_takes": 2, "next_take_percent": 50})", "choir", false },
        { "[]", "doubles", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isValidTakePricing (json (c.pricing), c.kind), c.valid) << c.pricing << " as " << c.kind;

    // One object holds a value of each JSON type, so the checks below differ only in the key they
    // ask for.
    const auto object = json (R"({"a": 3, "b": 3.0, "c": 4294967296, "d": true, "e": "3", "f": null})");
    // Both bounds are inclusive: 3 is accepted in the range 0 to 3.
    EXPECT_TRUE (hasIntInRange (object, "a", 0, 3));
    // 3.0 has the right value but is stored as a double, and the type alone rules it out.
    EXPECT_FALSE (hasIntInRange (object, "b", 0, 3));
    // 4294967296 is 2^32, which becomes 0 when cut to 32 bits and would then lie inside -1 to
    // 2147483647. The comparison must therefore be made on the 64-bit value. The next line repeats
    // this with 2^33.
    EXPECT_TRUE (hasIntInRange (object, "c", -1, 2147483647) == false);
    EXPECT_TRUE (hasIntInRange (json (R"({"c": 8589934592})"), "c", -2147483647 - 1, 2147483647) == false);
    // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int before
    // the minus sign is applied.
    EXPECT_TRUE (hasIntInRange (json (R"({"c": -2147483648})"), "c", -2147483647 - 1, 0)) << "a 64-bit value inside the range";
    // Converted to integers, these would give 1, 3, 0 and 0, all inside the range, so the type has
    // to be tested before the value.
    for (auto key : { "d", "e", "f", "missing" })
        EXPECT_FALSE (hasIntInRange (object, key, 0, 3)) << key;
}

// Equal identities mean that two groups differ only in price terms or in defaults written out.
TEST (GroupSettings, PricingIdentity)
{
    const auto doubles = group ("doubles", 3);
    const auto priced = with (doubles, { { "rate_revision", "7" }, { "take_price_version", "2" }, { "take_pricing", doublesPricing } });
    EXPECT_EQ (groupPricingIdentity (doubles), groupPricingIdentity (priced)) << "price terms do not change the sound";
    // A width of 1 is the default for doubles, so stating it gives the same identity as leaving it
    // out, while 0.5 is a real difference.
    EXPECT_EQ (groupPricingIdentity (doubles), groupPricingIdentity (with (doubles, { { "stereo_width", "1" } })));
    EXPECT_NE (groupPricingIdentity (doubles), groupPricingIdentity (with (doubles, { { "stereo_width", "0.5" } })));
    EXPECT_NE (groupPricingIdentity (doubles), groupPricingIdentity (with (doubles, { { "seed", "1" } })));

    // Pan layout 3 is needed here because it is what lets a choir carry an arc at all.
    const auto choir = with (group ("choir", 3), { { "pan_layout_version", "3" } });
    // 0.8 is the default arc under this layout, so writing it out changes nothing; 0.5 below does.
    EXPECT_EQ (groupPricingIdentity (choir), groupPricingIdentity (with (choir, { { "stereo_arc", "0.8" } })));
    EXPECT_EQ (groupPricingIdentity (choir), groupPricingIdentity (with (choir, { { "doubling_price_version", "2" } })));
    EXPECT_NE (groupPricingIdentity (choir), groupPricingIdentity (with (choir, { { "stereo_arc", "0.5" } })));

    // Without layout 3 the arc has no default to restate.
    EXPECT_EQ (oneLine (json (groupPricingIdentity (group ("choir", 3))).getDynamicObject()->hasProperty ("stereo_arc")), "false");

    // A refused group gives the text null instead of an empty string. Refused groups therefore
    // compare equal to one another, and equal identities alone do not show that either group is
    // valid.
    EXPECT_EQ (groupPricingIdentity (json ("{}")), "null");
    EXPECT_EQ (groupPricingIdentity (json ("[]")), groupPricingIdentity (with (doubles, { { "count", "9" } })));
}
