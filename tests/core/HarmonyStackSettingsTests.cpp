/*
 * Feeds JSON text through normaliseHarmonyStackSettings and checks both outcomes: accepted
 * settings come back as an object in one canonical shape, and refused ones come back as something
 * that is not an object. The helpers splice a fragment into an otherwise valid stack, so that a
 * refusal can be traced to that fragment, and accepted() reduces the result to a yes or no. The
 * last test leaves JSON aside and asks isValidKeyAndMode about bare scale names. The tests share
 * no state and can run in any order.
 */
#include "core/HarmonyStackSettings.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;
using qorm::test::json;
using qorm::test::oneLine;

namespace
{
// A stack of one part whose voice is the given object text.
juce::String stackWithPartVoice (const juce::String& voice)
{
    // The voice is pasted in as it stands, so it has to be complete JSON with its own braces or
    // quotes. Otherwise the whole text would be malformed and the voice rule would not be what is
    // tested.
    return R"({"scale": "Amin", "width": 0.5, "parts": [{"interval": 3, "takes": 1, "voice": )" + voice + "}]}";
}

// The members go straight after the model reference, so they must begin with a comma: ,
// "transpose": 13 becomes a third member of the voice.
juce::String partVoice (const juce::String& members)
{
    return R"({"voice": "Alto", "model_reference": {"id": 4, "revision": 2})" + members + "}";
}

bool accepted (const juce::String& text)
{
    // Only the kind of the result is looked at, so a case built on this cannot tell which rule
    // refused its text.
    return normaliseHarmonyStackSettings (json (text)).isObject();
}
} // namespace

TEST (HarmonyStackSettings, Normalisation)
{
    // Each pair holds the input and the settings expected back. Unknown members are dropped at
    // each level, from the stack down to the model reference. A missing voice or microphone
    // becomes null and a missing transpose becomes 0, while text such as " Alto " keeps its
    // spaces. The end values pass too: intervals -24 and 24, widths 0 and 1.
    const qorm::test::NormaliserCase cases[] = {
        { R"({"width": 0.5, "parts": [{"interval": 3, "takes": 1, "extra": 1}], "scale": "Amin", "extra": 2})",
          R"({"scale": "Amin", "parts": [{"interval": 3, "takes": 1, "voice": null}], "width": 0.5})" },
        { R"({"scale": "F#maj", "width": 1, "parts": [{"interval": -24, "takes": 2, "voice": null}]})",
          R"({"scale": "F#maj", "parts": [{"interval": -24, "takes": 2, "voice": null}], "width": 1})" },
        { R"({"scale": "Ebmin", "width": 0.0, "parts": [{"interval": 24, "takes": 1,
              "voice": {"voice": " Alto ", "model_reference": {"id": 4, "revision": 2, "x": 1}, "x": 2}}]})",
          R"({"scale": "Ebmin", "parts": [{"interval": 24, "takes": 1,
              "voice": {"voice": " Alto ", "model_reference": {"id": 4, "revision": 2}, "transpose": 0, "microphone": null}}],
              "width": 0.0})" },
        { R"({"scale": "Cmaj", "width": 0.5, "parts": [{"interval": 0, "takes": 1,
              "voice": {"voice": "Alto", "model_reference": {"id": 4, "revision": 2}, "transpose": -12, "microphone": " Mic "}}]})",
          R"({"scale": "Cmaj", "parts": [{"interval": 0, "takes": 1,
              "voice": {"voice": "Alto", "model_reference": {"id": 4, "revision": 2}, "transpose": -12, "microphone": " Mic "}}],
              "width": 0.5})" },
        // A null transposition reads as an unset one.
        { R"({"scale": "Cmaj", "width": 0.5, "parts": [{"interval": 0, "takes": 1,
              "voice": {"voice": "Alto", "model_reference": {"id": 4, "revision": 2}, "transpose": null}}]})",
          R"({"scale": "Cmaj", "parts": [{"interval": 0, "takes": 1,
              "voice": {"voice": "Alto", "model_reference": {"id": 4, "revision": 2}, "transpose": 0, "microphone": null}}],
              "width": 0.5})" },
    };

    for (const auto& c : cases)
        qorm::test::expectNormalises (normaliseHarmonyStackSettings, c);
}

TEST (HarmonyStackSettings, Refusals)
{
    // Known to be good, so the scale and width cases can fail only on the member they change. It
    // is a juce::String because two plain literals cannot be joined with +.
    const auto onePart = juce::String (R"("parts": [{"interval": 3, "takes": 1}])");
    // Limits are tried one step outside: interval 25 where 24 passes, transpose -13 where -12
    // passes, takes 0 and 3 where 1 and 2 pass. The way a number is written counts as well, since
    // an interval or transpose of 2.0 is refused although it is whole, while a width may be
    // written as 1.
    const juce::String refused[] = {
        // Scales.
        R"({"scale": "Hmaj", "width": 0.5, )" + onePart + "}",
        R"({"scale": "fmaj", "width": 0.5, )" + onePart + "}",
        R"({"scale": "Amajor", "width": 0.5, )" + onePart + "}",
        R"({"scale": "maj", "width": 0.5, )" + onePart + "}",
        R"({"scale": "F#m", "width": 0.5, )" + onePart + "}",
        R"({"scale": "D##maj", "width": 0.5, )" + onePart + "}",
        R"({"scale": "Ddor", "width": 0.5, )" + onePart + "}",
        R"({"width": 0.5, )" + onePart + "}",
        // Width.
        R"({"scale": "Amin", "width": 1.5, )" + onePart + "}",
        R"({"scale": "Amin", "width": -0.1, )" + onePart + "}",
        R"({"scale": "Amin", "width": true, )" + onePart + "}",
        R"({"scale": "Amin", "width": "0.5", )" + onePart + "}",
        R"({"scale": "Amin", )" + onePart + "}",
        // Parts.
        R"({"scale": "Amin", "width": 0.5, "parts": []})",
        R"({"scale": "Amin", "width": 0.5, "parts": {}})",
        R"({"scale": "Amin", "width": 0.5, "parts": [1]})",
        R"({"scale": "Amin", "width": 0.5, "parts": [{"interval": 25, "takes": 1}]})",
        R"({"scale": "Amin", "width": 0.5, "parts": [{"interval": 2.0, "takes": 1}]})",
        R"({"scale": "Amin", "width": 0.5, "parts": [{"takes": 1}]})",
        R"({"scale": "Amin", "width": 0.5, "parts": [{"interval": 2, "takes": 3}]})",
        R"({"scale": "Amin", "width": 0.5, "parts": [{"interval": 2, "takes": 0}]})",
        R"({"scale": "Amin", "width": 0.5, "parts": [{"interval": 2, "takes": 1, "voice": "abc"}]})",
        R"({"scale": "Amin", "width": 0.5, "parts": [{"interval": 2, "takes": 1, "voice": []}]})",
        // Part voices.
        stackWithPartVoice (partVoice (R"(, "transpose": 13)")),
        stackWithPartVoice (partVoice (R"(, "transpose": -13)")),
        stackWithPartVoice (partVoice (R"(, "transpose": 2.0)")),
        stackWithPartVoice (partVoice (R"(, "microphone": " ")")),
        stackWithPartVoice (partVoice (R"(, "microphone": 5)")),
        stackWithPartVoice (R"({"voice": "   ", "model_reference": {"id": 4, "revision": 2}})"),
        stackWithPartVoice (R"({"voice": "Alto", "model_reference": {"id": 4, "revision": 0}})"),
        stackWithPartVoice (R"({"voice": "Alto"})"),
        // Not objects.
        R"("text")", "3", "[]", "null",
    };

    for (const auto& text : refused)
        EXPECT_FALSE (accepted (text)) << text;
}

TEST (HarmonyStackSettings, LimitsOfCountsAndLengths)
{
    // The first part gets the given takes and the others get 2, so the total is takes + 2 * (count
    // - 1). Seven parts starting with 2 make 14, and starting with 1 they make 13.
    auto partsOf = [] (int count, int takes)
    {
        juce::StringArray parts;

        for (int i = 0; i < count; ++i)
            parts.add (R"({"interval": 1, "takes": )" + juce::String (i == 0 ? takes : 2) + "}");

        return R"({"scale": "Amin", "width": 0.5, "parts": [)" + parts.joinIntoString (",") + "]}";
    };

    EXPECT_TRUE (accepted (partsOf (7, 2))) << "14 takes";
    EXPECT_FALSE (accepted (partsOf (8, 1))) << "8 parts";
    EXPECT_TRUE (accepted (partsOf (7, 1))) << "13 takes";

    // Seven parts adding up to 15 takes: only the total can fail here.
    EXPECT_FALSE (accepted (R"({"scale": "Amin", "width": 0.5, "parts": [)"
                            + juce::StringArray ({ R"({"interval": 1, "takes": 2})", R"({"interval": 1, "takes": 2})",
                                                   R"({"interval": 1, "takes": 2})", R"({"interval": 1, "takes": 2})",
                                                   R"({"interval": 1, "takes": 2})", R"({"interval": 1, "takes": 2})",
                                                   R"({"interval": 1, "takes": 3})" }).joinIntoString (",")
                            + "]}"));

    // The letter is one byte in UTF-8, so characters and bytes agree here. The cases below fix the
    // limits, 512 for a voice name and 128 for a microphone, but not which of the two units is
    // counted.
    const auto name = [] (int n) { return juce::String::repeatedString ("v", n); };
    EXPECT_TRUE (accepted (stackWithPartVoice (R"({"voice": ")" + name (512) + R"(", "model_reference": {"id": 4, "revision": 2}})")));
    EXPECT_FALSE (accepted (stackWithPartVoice (R"({"voice": ")" + name (513) + R"(", "model_reference": {"id": 4, "revision": 2}})")));
    EXPECT_TRUE (accepted (stackWithPartVoice (partVoice (R"(, "microphone": ")" + name (128) + "\""))));
    EXPECT_FALSE (accepted (stackWithPartVoice (partVoice (R"(, "microphone": ")" + name (129) + "\""))));

    // A NaN width cannot come from JSON text but can from code.
    auto stack = json (R"({"scale": "Amin", "width": 0.5, "parts": [{"interval": 3, "takes": 1}]})");
    // This changes the parsed object in place. NaN compares false with everything, so a range
    // check written as width < 0 || width > 1 would let it through.
    stack.getDynamicObject()->setProperty ("width", std::numeric_limits<double>::quiet_NaN());
    // Stricter than accepted(): the refusal has to be a void value, not just something other than
    // an object.
    EXPECT_TRUE (normaliseHarmonyStackSettings (stack).isVoid());
}

TEST (HarmonyStackSettings, KeyAndModeRule)
{
    for (auto scale : { "Cmaj", "F#min", "Bbmaj", "Gmin", "A#maj" })
        EXPECT_TRUE (isValidKeyAndMode (scale)) << scale;

    // The match covers the whole text and is exact. A root without a mode (D#), a mode without a
    // root (maj), a lower-case root and a space at either end all fail, so a caller has to trim
    // first.
    for (auto scale : { "", "maj", "cmaj", "Hmin", "D#", "Dm", "D##maj", "Ddor", "Dxmaj", "Dmaj ", " Dmaj" })
        EXPECT_FALSE (isValidKeyAndMode (scale)) << scale;
}
