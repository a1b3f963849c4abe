/*
 * Pins down how a strength, a key number and a scale name are forced into range, compared, turned
 * into a key label such as "Amin", and carried into other settings. The constructor and fromJson
 * must agree on the same ranges, and writeTo must produce what fromJson reads back. The label is
 * the link to the rest: relabelVoice and applyHarmonyKey write it into voice names and scales, and
 * both leave their input as it is when the label is empty.
 */
#include "core/SourceTuningSettings.h"
#include "core/JsonValues.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;
using test::json;

TEST (SourceTuningSettings, ConstructionClampsEveryField)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    // A strength that is not finite becomes 0, even plus infinity, while a finite 1.7 is clamped
    // to 1. A key outside 0 to 11 falls back to 0 and is not wrapped by octave: -1 gives 0, not
    // 11. Scale names match exactly, so "Maj" and "major" both turn into "chromatic".
    const struct
    {
        float strength;
        int key;
        const char* scale;
        float expectedStrength;
        int expectedKey;
        const char* expectedScale;
    } cases[] = {
        { std::numeric_limits<float>::quiet_NaN(), 3, "maj", 0.0f, 3, "maj" },
        { inf, 11, "min", 0.0f, 11, "min" },
        { -inf, 12, "Maj", 0.0f, 0, "chromatic" },
        { -0.5f, -1, "major", 0.0f, 0, "chromatic" },
        { 1.7f, 5, "", 1.0f, 5, "chromatic" },
        { 0.25f, std::numeric_limits<int>::min(), "chromatic", 0.25f, 0, "chromatic" },
    };

    for (const auto& c : cases)
    {
        const SourceTuningSettings s (c.strength, c.key, c.scale);
        EXPECT_EQ (s.strength(), c.expectedStrength) << c.strength;
        EXPECT_EQ (s.key(), c.expectedKey) << c.key;
        EXPECT_EQ (s.scale(), c.expectedScale) << c.scale;
    }
}

// Two settings are equal when they tune alike. At strength 0 the key and scale do not count, and
// with a chromatic scale the key does not count, so keys 2 and 9 compare equal there. Otherwise a
// difference in any of the three values matters.
TEST (SourceTuningSettings, EqualityIgnoresWhatDoesNotSound)
{
    const struct
    {
        SourceTuningSettings a, b;
        bool equal;
    } cases[] = {
        { { 0.0f, 2, "maj" }, { 0.0f, 7, "min" }, true },       // neither tunes
        { { 0.5f, 2, "chromatic" }, { 0.5f, 9, "chromatic" }, true },
        { { 0.5f, 2, "maj" }, { 0.5f, 2, "min" }, false },
        { { 0.5f, 2, "maj" }, { 0.5f, 3, "maj" }, false },
        { { 0.5f, 2, "maj" }, { 0.5f, 2, "maj" }, true },
        { { 0.5f, 2, "maj" }, { 0.6f, 2, "maj" }, false },
        { { 0.0f, 2, "maj" }, { 0.1f, 2, "maj" }, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.a == c.b, c.equal) << c.a.keyLabel() << " vs " << c.b.keyLabel();
        // The rules that skip fields must give the same answer whichever side they look at first.
        EXPECT_EQ (c.b == c.a, c.equal);
    }
}

// The label is the sharp name of the key followed by the scale, so key 10 with "min" gives
// "A#min". It is empty at strength 0 or with a chromatic scale, and callers use that to tell that
// there is no key to write.
TEST (SourceTuningSettings, KeyLabelNamesOnlyATuningKey)
{
    EXPECT_EQ (SourceTuningSettings (0.0f, 2, "maj").keyLabel(), "");
    EXPECT_EQ (SourceTuningSettings (0.5f, 10, "min").keyLabel(), "A#min");
    EXPECT_EQ (SourceTuningSettings (0.5f, 0, "maj").keyLabel(), "Cmaj");
    EXPECT_EQ (SourceTuningSettings (1.0f, 6, "min").keyLabel(), "F#min");
    EXPECT_EQ (SourceTuningSettings (1.0f, 4, "chromatic").keyLabel(), "");
}

// A label is rewritten only if it ends in parentheses that hold exactly two words: a key ending in
// maj or min, and a whole number other than zero. Just the key word is replaced. The number keeps
// its spelling, so "07" is accepted as 7 but stays "07", and any text before the parentheses is
// kept, including further " - " separators.
TEST (SourceTuningSettings, RelabelVoiceRewritesOnlyHarmonyLabels)
{
    const SourceTuningSettings cmaj (0.8f, 0, "maj");
    const struct
    {
        const char* label;
        const char* expected;
    } cases[] = {
        { "Ava - (Dmaj +4)", "Ava - (Cmaj +4)" },
        { "Ava - Tube 47 - (Emin -3)", "Ava - Tube 47 - (Cmaj -3)" },
        { "Ava - (Dmaj 07)", "Ava - (Cmaj 07)" },
        { "Ava - (Dmaj 0)", "Ava - (Dmaj 0)" },               // no interval
        { "Ava - (Dmaj +0)", "Ava - (Dmaj +0)" },
        { "Ava - (Dmaj +4 x)", "Ava - (Dmaj +4 x)" },         // three words
        { "Ava - (Dmaj  +4)", "Ava - (Dmaj  +4)" },           // empty word between two spaces
        { "Ava - (Dmaj +4) ", "Ava - (Dmaj +4) " },           // text after the ")"
        { "Ava - (Dlyd +4)", "Ava - (Dlyd +4)" },
        { "Ava - (Dmaj +4a)", "Ava - (Dmaj +4a)" },
        { "Ava - (Dmaj +-4)", "Ava - (Dmaj +-4)" },           // reading stops at the second sign
        { "Ava", "Ava" },
        { " - ()", " - ()" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (cmaj.relabelVoice (c.label), c.expected) << c.label;

    // At strength 0 there is no key label, so even a well-formed harmony label comes back
    // unchanged.
    EXPECT_EQ (SourceTuningSettings (0.0f, 0, "maj").relabelVoice ("Ava - (Dmaj +4)"), "Ava - (Dmaj +4)");
}

TEST (SourceTuningSettings, ApplyHarmonyKeyRewritesBothSettingsForms)
{
    // The same key can sit in members at the top level or in entries of the operations list, and
    // both are covered here. The voice_conversion entry and the bare number 3 are there to show
    // that entries of other kinds pass through.
    const auto settings = json (R"js({
        "voice": "Ava - (Dmaj +4)", "nativeVoice": "Ava - (Dmin -3)",
        "harmonyStack": {"parts": []}, "choir": {"preset": "x"},
        "harmony_key": "Dmaj",
        "operations": [
            {"type": "harmony", "scale": "Dmaj"},
            {"type": "harmony_stack"},
            {"type": "choir"},
            {"type": "choir", "scale": "Emin"},
            {"type": "voice_conversion", "scale": "Dmaj"},
            3
        ]})js");
    // Copies of a var share the same object, so the input is kept as text to make a change in
    // place visible afterwards.
    const auto before = juce::JSON::toString (settings);

    // Key 9 with "min" gives the label "Amin", which is what the rewritten members below must
    // hold.
    const auto out = SourceTuningSettings (0.5f, 9, "min").applyHarmonyKey (settings);

    EXPECT_EQ (juce::JSON::toString (settings), before) << "the input is not changed";
    EXPECT_EQ (out["voice"].toString(), "Ava - (Amin +4)");
    EXPECT_EQ (out["nativeVoice"].toString(), "Ava - (Amin -3)");
    EXPECT_EQ (out["harmonyStack"]["scale"].toString(), "Amin") << "a stack gains a scale";
    EXPECT_FALSE (out["choir"].hasProperty ("scale")) << "a choir without a scale keeps none";
    EXPECT_EQ (out["harmony_key"].toString(), "Amin");

    const auto& ops = *out["operations"].getArray();
    EXPECT_EQ (ops[0]["scale"].toString(), "Amin");
    // This entry had no scale and gains one, as the top-level stack does, while the choir entry
    // without a scale stays without.
    EXPECT_EQ (ops[1]["scale"].toString(), "Amin");
    EXPECT_FALSE (ops[2].hasProperty ("scale"));
    EXPECT_EQ (ops[3]["scale"].toString(), "Amin");
    EXPECT_EQ (ops[4]["scale"].toString(), "Dmaj");
    EXPECT_EQ (static_cast<int> (ops[5]), 3);
}

TEST (SourceTuningSettings, ApplyHarmonyKeyReadsMembersByTheirTextForm)
{
    // An object has no text form: its address must not end up in the settings.
    const auto out = SourceTuningSettings (0.5f, 9, "min").applyHarmonyKey (
        json (R"({"voice": {"name": "Ava"}, "harmony_key": {}, "choir": {"scale": []}, "operations": [{"type": {}}]})"));
    // The voice turns into empty text, but the object and the array found where a key name belongs
    // are left alone, and an operation whose type is an object matches no known kind.
    EXPECT_EQ (juce::JSON::toString (out, true),
               R"({"voice": "", "harmony_key": {}, "choir": {"scale": []}, "operations": [{"type": {}}]})");
}

TEST (SourceTuningSettings, ApplyHarmonyKeyWithoutLabelReturnsTheSameValue)
{
    const auto settings = json (R"({"harmonyStack": {}})");
    const auto out = SourceTuningSettings (0.0f, 2, "maj").applyHarmonyKey (settings);
    // Comparing the pointers proves that no copy is made when there is nothing to write.
    EXPECT_EQ (out.getDynamicObject(), settings.getDynamicObject());

    EXPECT_EQ (SourceTuningSettings (1.0f, 2, "maj").applyHarmonyKey ("text").toString(), "text");

    // An array is not a settings object, even with a key label to write.
    const auto array = json (R"([{"harmonyStack": {}}])");
    EXPECT_EQ (SourceTuningSettings (1.0f, 2, "maj").applyHarmonyKey (array).getArray(), array.getArray());
}

// Members are read leniently: missing or null ones give defaults, numbers may be text, true counts
// as 1 and a key of 7.9 is cut to 7. Range checks must come before narrowing. The key 4294967297
// is 2^32 + 1 and would turn into a valid 1 if cut to 32 bits, yet it has to give 0. A strength of
// 2 is clamped to 1, but 1e300 does not fit a float and gives 0, as infinity does in the
// constructor.
TEST (SourceTuningSettings, JsonFormReadsWithDefaultsAndClamps)
{
    const struct
    {
        const char* json;
        float strength;
        int key;
        const char* scale;
    } cases[] = {
        { "[]", 0.0f, 0, "chromatic" },
        { "{}", 0.0f, 0, "chromatic" },
        { R"({"sourceTuning": 2, "sourceTuningKey": 14, "sourceTuningScale": "min"})", 1.0f, 0, "min" },
        { R"({"sourceTuning": 0.5, "sourceTuningKey": 7.9, "sourceTuningScale": "maj"})", 0.5f, 7, "maj" },
        { R"({"sourceTuning": "0.25", "sourceTuningKey": "3", "sourceTuningScale": "min"})", 0.25f, 3, "min" },
        { R"({"sourceTuningKey": 4294967297})", 0.0f, 0, "chromatic" },
        { R"({"sourceTuningKey": 1e300, "sourceTuningScale": null})", 0.0f, 0, "chromatic" },
        { R"({"sourceTuning": null, "sourceTuningKey": true})", 0.0f, 1, "chromatic" },
        // Beyond the float range, and a key text whose negation overflows 32 bits.
        { R"({"sourceTuning": 1e300, "sourceTuningKey": "-2147483648", "sourceTuningScale": "maj"})", 0.0f, 0, "maj" },
        { R"({"sourceTuning": -1e300, "sourceTuningKey": " 11"})", 0.0f, 11, "chromatic" },
    };

    for (const auto& c : cases)
    {
        const auto s = SourceTuningSettings::fromJson (json (c.json));
        EXPECT_EQ (s.strength(), c.strength) << c.json;
        EXPECT_EQ (s.key(), c.key) << c.json;
        EXPECT_EQ (s.scale(), c.scale) << c.json;
    }

    EXPECT_EQ (SourceTuningSettings::fromJson ("text").scale(), "chromatic");
}

// An existing member keeps its place and gets the new value; missing ones are added at the end.
// Three members plus two new ones make five, with the key still at index 1.
TEST (SourceTuningSettings, WriteToReplacesInPlaceAndRoundTrips)
{
    auto object = json (R"({"a": 1, "sourceTuningKey": 99, "b": 2})");
    const SourceTuningSettings s (0.3f, 8, "min");
    s.writeTo (object);

    const auto& props = object.getDynamicObject()->getProperties();
    // Stops the test here on a wrong count, because the names below are read by index.
    ASSERT_EQ (props.size(), 5);
    EXPECT_EQ (props.getName (1).toString(), "sourceTuningKey");
    EXPECT_EQ (props.getName (3).toString(), "sourceTuning");
    EXPECT_EQ (props.getName (4).toString(), "sourceTuningScale");
    EXPECT_TRUE (object["sourceTuning"].isDouble());
    // The float is widened, not rounded to the decimal 0.3: 0.3f is about 0.300000012 as a double.
    // Widening loses nothing, which is why the strength read back can be compared exactly.
    EXPECT_EQ (static_cast<double> (object["sourceTuning"]), static_cast<double> (0.3f));

    const auto back = SourceTuningSettings::fromJson (cloneJsonValue (object));
    EXPECT_EQ (back.strength(), s.strength());
    EXPECT_EQ (back.key(), 8);
    EXPECT_EQ (back.scale(), "min");
}
