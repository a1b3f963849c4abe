/*
 * Checks which choir settings normaliseChoirSettings accepts and what it turns them into. The
 * helpers build JSON text for json to parse; baseChoir gives a valid choir, and withMember swaps a
 * single member, so a refusal can be put down to that member. A refusal shows as a result that is
 * not an object. The first test compares whole outputs, while the others ask only yes or no around
 * the limits.
 */
#include "core/ChoirSettings.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using qorm::test::json;
using qorm::test::oneLine;
using qorm::test::withMember;

namespace
{
// The extra text goes in just before the closing brace, so it must start with a comma. It may
// repeat a member: with an extra transpose of 3.0 the text holds transpose twice, and the refusal
// expected in VoiceRules rests on the parser keeping the later value.
juce::String voiceEntry (int modelId, const juce::String& extra = {})
{
    return R"({"voice": "Voice )" + juce::String (modelId) + R"(", "model_reference": {"id": )" + juce::String (modelId)
           + R"(, "revision": 1}, "transpose": 0)" + extra + "}";
}

juce::String voices (int count)
{
    juce::StringArray list;

    // Ids run from 1 to count without a repeat, because two voices of one model are refused; a
    // list of eight then fails for its length alone.
    for (int i = 1; i <= count; ++i)
        list.add (voiceEntry (i));

    return "[" + list.joinIntoString (",") + "]";
}

// A valid choir of two voices, to vary one member at a time.
juce::var baseChoir()
{
    // No scale is set, so a voice with an interval other than 0 is refused until a test adds one.
    return json (R"({"ensemble": "mixed", "width": 0.5, "seed": 7, "voices": )" + voices (2) + "}");
}

bool accepted (const juce::var& choir)
{
    return normaliseChoirSettings (choir).isObject();
}

bool acceptedWithVoice (const juce::String& voice)
{
    // The voice with id 99 brings the list to the minimum of two without sharing a model with the
    // voices under test, which use id 1.
    return accepted (withMember (baseChoir(), "voices", json ("[" + voice + "," + voiceEntry (99) + "]")));
}
} // namespace

TEST (ChoirSettings, Normalisation)
{
    // Scale, performance, preset and interval appear in the output only where the input gave a
    // usable value, whereas a missing microphone or octaves is filled in with null or "auto". The
    // first two rows also carry the ends of ranges: seeds 0 and 4294967295, transpositions -24 and
    // 24, and the largest performance values 45, 35 and 3.
    const qorm::test::NormaliserCase cases[] = {
        { R"({"voices": [{"voice": "A", "model_reference": {"id": 1, "revision": 1, "x": 0}, "transpose": 0, "x": 1},
                         {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": -24, "microphone": "Mic"}],
              "seed": 0, "width": 0.5, "ensemble": "mixed", "extra": true})",
          R"({"ensemble": "mixed", "width": 0.5, "seed": 0,
              "voices": [{"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 0, "microphone": null},
                         {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": -24, "microphone": "Mic"}],
              "octaves": "auto"})" },
        { R"({"octaves": "spread", "preset": "stadium", "performance": {"dynamics_db": 3, "x": 1, "pitch_spread_cents": 35, "timing_spread_ms": 45},
              "scale": "Dmin", "ensemble": "women", "width": 1, "seed": 4294967295,
              "voices": [{"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 24, "interval": 2},
                         {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": 3, "interval": 0}]})",
          R"({"ensemble": "women", "width": 1, "seed": 4294967295,
              "voices": [{"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 24, "microphone": null, "interval": 2},
                         {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": 3, "microphone": null, "interval": 0}],
              "scale": "Dmin", "performance": {"timing_spread_ms": 45, "pitch_spread_cents": 35, "dynamics_db": 3},
              "preset": "stadium", "octaves": "spread"})" },
        // A preset in another case is dropped; an unknown octaves setting becomes "auto".
        { R"({"ensemble": "men", "width": 0.0, "seed": 1, "preset": "Studio", "octaves": "Unison", "scale": null, "performance": null,
              "voices": [{"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 0, "interval": 0},
                         {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": 0}]})",
          R"({"ensemble": "men", "width": 0.0, "seed": 1,
              "voices": [{"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 0, "microphone": null, "interval": 0},
                         {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": 0, "microphone": null}],
              "octaves": "auto"})" },
    };

    for (const auto& c : cases)
        qorm::test::expectNormalises (normaliseChoirSettings, c);
}

TEST (ChoirSettings, TopLevelRules)
{
    // The value is JSON text, so a string case carries its own quotes inside the C++ ones.
    struct Case { const char* key; const char* value; bool accepted; };
    // Both ends of the width range, 0 and 1, are included. Whole numbers are treated differently
    // by member: width accepts the integer 1, but seed refuses 12.0 because it is not written as
    // an integer. A performance object needs its three members together.
    const Case cases[] = {
        { "ensemble", "\"Mixed\"", false },
        { "ensemble", "null", false },
        { "width", "1", true },
        { "width", "0.0", true },
        { "width", "1.0000001", false },
        { "width", "-0.0001", false },
        { "width", "true", false },
        { "width", "\"0.5\"", false },
        { "width", "4294967296", false },   // a 64-bit integer is refused even where a value would do
        { "seed", "4294967295", true },
        { "seed", "4294967296", false },
        { "seed", "-1", false },
        { "seed", "12.0", false },
        { "seed", "null", false },
        { "scale", "\"G#maj\"", true },
        { "scale", "\"Ebmin\"", true },
        { "scale", "\"G#\"", false },
        { "scale", "\"gmin\"", false },
        { "scale", "5", false },
        { "performance", R"({"timing_spread_ms": 0, "pitch_spread_cents": 0.5, "dynamics_db": 3})", true },
        { "performance", R"({"timing_spread_ms": 0, "pitch_spread_cents": 0})", false },
        { "performance", R"({"timing_spread_ms": 0, "pitch_spread_cents": 0, "dynamics_db": 3.5})", false },
        { "performance", R"({"timing_spread_ms": 46, "pitch_spread_cents": 0, "dynamics_db": 0})", false },
        { "performance", R"({"timing_spread_ms": 0, "pitch_spread_cents": 36, "dynamics_db": 0})", false },
        { "performance", R"("none")", false },
        { "performance", "[]", false },
        { "voices", "[]", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (accepted (withMember (baseChoir(), c.key, json (c.value))), c.accepted) << c.key << ": " << c.value;

    // One voice is too few and eight are too many; the minimum of two is covered by the accepted
    // rows above, which leave baseChoir's list as it is.
    EXPECT_FALSE (accepted (withMember (baseChoir(), "voices", json (voices (1)))));
    EXPECT_TRUE (accepted (withMember (baseChoir(), "voices", json (voices (7)))));
    EXPECT_FALSE (accepted (withMember (baseChoir(), "voices", json (voices (8)))));

    for (auto notAnObject : { "\"choir\"", "3", "[]", "null" })
        EXPECT_FALSE (accepted (json (notAnObject))) << notAnObject;
}

TEST (ChoirSettings, VoiceRules)
{
    struct Case { juce::String voice; bool accepted; };
    const auto name = [] (int n) { return juce::String::repeatedString ("v", n); };
    // The text is pasted between JSON quotes without escaping, so a line break has to arrive as a
    // backslash and a letter, which the parser then turns into a real one.
    const auto withName = [] (const juce::String& text) { return R"({"voice": ")" + text + R"(", "model_reference": {"id": 1, "revision": 1}, "transpose": 0})"; };
    // Lengths are tried at the limit and one past it: 128 and 129 for microphone, 512 and 513 for
    // voice. A missing microphone is fine but an empty one is not, and transpose must be an
    // integer, so 3.0 is refused where 3 passes in Normalisation.
    const Case cases[] = {
        { voiceEntry (1, R"(, "transpose": 3.0)"), false },
        { voiceEntry (1, R"(, "microphone": "")"), false },
        { voiceEntry (1, R"(, "microphone": 4)"), false },
        { voiceEntry (1, R"(, "microphone": ")" + name (128) + "\""), true },
        { voiceEntry (1, R"(, "microphone": ")" + name (129) + "\""), false },
        { voiceEntry (1, R"(, "interval": null)"), false },
        { voiceEntry (1, R"(, "interval": 2)"), false },   // an interval needs a scale
        { voiceEntry (1, R"(, "interval": 0)"), true },
        { voiceEntry (1, R"(, "interval": 25)"), false },
        { withName (name (512)), true },
        { withName (name (513)), false },
        { withName ("a\\nb"), false },
        { withName ("a\\rb"), false },
        { withName (""), false },
        { R"({"voice": "A", "model_reference": {"id": 1, "revision": 0}, "transpose": 0})", false },
        { R"({"voice": "A", "transpose": 0})", false },
        { R"({"voice": "A", "model_reference": {"id": 1, "revision": 1}})", false },
        { R"({"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 25})", false },
        { "7", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (acceptedWithVoice (c.voice), c.accepted) << c.voice;

    // The same interval is fine once the choir has a key.
    auto keyed = withMember (baseChoir(), "scale", "Dmin");
    keyed = withMember (keyed, "voices", json ("[" + voiceEntry (1, R"(, "interval": 2)") + "," + voiceEntry (2) + "]"));
    EXPECT_TRUE (accepted (keyed));

    // Two voices of one model, whatever their names or transpositions.
    const auto twice = json (R"([{"voice": "A", "model_reference": {"id": 5, "revision": 1}, "transpose": 0},
                                 {"voice": "B", "model_reference": {"id": 5, "revision": 2}, "transpose": 3}])");
    // The revisions differ as well, 1 and 2, so the clash is judged by the model id 5 alone.
    EXPECT_FALSE (accepted (withMember (baseChoir(), "voices", twice)));
}
