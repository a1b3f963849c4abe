/*
 * Feeds small JSON documents to the functions that read a processing selection and compares what
 * comes back. Most tests walk a table that pairs an input with its expected result, so a new rule
 * is covered by adding a row. The normalisers give back either an object holding just the known
 * keys or null: one malformed known field rejects the whole object. The tests share no state.
 */
#include "core/ProcessingSelection.h"
#include "core/JsonValues.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;
using qorm::test::json;
using qorm::test::oneLine;

using qorm::test::NormaliserCase;
using qorm::test::expectNormalises;

// An id may run from 0 to 2147483647 and a revision from 1 to 9007199254740991, which is 2^53 - 1.
// Both must be JSON integers, so 3.0 and "1" are refused although their values would fit. A null
// microphone_id counts as absent and is dropped, but any other value that fails its check turns
// the whole reference into null.
TEST (ProcessingSelection, ModelReferenceNormalisation)
{
    const NormaliserCase cases[] = {
        { R"({"id": 0, "revision": 1})", R"({"id": 0, "revision": 1})" },
        { R"({"revision": 9007199254740991, "id": 2147483647, "extra": 1})", R"({"id": 2147483647, "revision": 9007199254740991})" },
        { R"({"id": 2147483648, "revision": 1})", "null" },
        { R"({"id": -1, "revision": 1})", "null" },
        { R"({"id": 1, "revision": 0})", "null" },
        { R"({"id": 1, "revision": 9007199254740992})", "null" },
        { R"({"id": 1, "revision": 3.0})", "null" },
        { R"({"id": "1", "revision": 1})", "null" },
        { R"({"id": 1})", "null" },
        { R"({"id": 1, "revision": 1, "microphone_id": null})", R"({"id": 1, "revision": 1})" },
        { R"({"id": 1, "revision": 1, "microphone_id": "6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
          R"({"id": 1, "revision": 1, "microphone_id": "6F9619FF-8B86-D011-B42D-00C04FC964FF"})" },
        // Dash positions are not checked, only the digits.
        { R"({"id": 1, "revision": 1, "microphone_id": "0000-0000000000000000000000000001-00"})",
          R"({"id": 1, "revision": 1, "microphone_id": "0000-0000000000000000000000000001-00"})" },
        { R"({"id": 1, "revision": 1, "microphone_id": "00000000-0000-0000-0000-000000000000"})", "null" },
        // The 33rd digit lies beyond the 16 bytes; an unpaired digit never counts.
        { R"({"id": 1, "revision": 1, "microphone_id": "000000000000000000000000000000001zzz"})", "null" },
        { R"({"id": 1, "revision": 1, "microphone_id": "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz"})", "null" },
        { R"({"id": 1, "revision": 1, "microphone_id": "6F9619FF-8B86-D011-B42D-00C04FC964F"})", "null" },
        { R"({"id": 1, "revision": 1, "microphone_id": "6F9619FF-8B86-D011-B42D-00C04FC964FFF"})", "null" },
        { R"({"id": 1, "revision": 1, "microphone_id": 12})", "null" },
        { R"([{"id": 1, "revision": 1}])", "null" },
        { R"("text")", "null" },
    };

    for (const auto& c : cases)
        expectNormalises (normaliseModelReference, c);

    // 36 characters, not 36 bytes.
    const auto wide = juce::String::fromUTF8 ("\xc3\xa9") + juce::String ("1").paddedRight ('0', 35);
    // The microphone_id is é, 2 bytes in UTF-8, then 1 and 34 zeros: 36 characters in 37 bytes, so
    // a byte count would refuse it. The pointer from toRawUTF8 reaches into a temporary string
    // that lives until the end of this expression, so json has to read it right here.
    EXPECT_TRUE (isJsonObject (normaliseModelReference (json (("{\"id\": 1, \"revision\": 1, \"microphone_id\": \""
                                                                + wide + "\"}").toRawUTF8()))));
}

// The rows fix which key wins when several are present: a recognised processingMode over clone,
// choir and group, clone over a doubles group, harmonyStack over choir, and choir over a doubles
// group. A harmony group changes the kind together with clone; by itself it leaves
// voice_conversion.
TEST (ProcessingSelection, ModesAndOperationKinds)
{
    // Being an object is what counts, not the contents: "clone": {} and "harmonyStack": {"bad": 1}
    // choose their kind, while "group": "doubles" chooses nothing.
    struct Case { const char* selection; const char* mode; const char* kind; };
    const Case cases[] = {
        { "{}", "", "voice_conversion" },
        { R"({"processingMode": "Enhance"})", "", "voice_conversion" },
        { R"({"processingMode": 1})", "", "voice_conversion" },
        { R"({"processingMode": "enhance", "clone": {}, "group": {"mode": "doubles"}})", "enhance", "enhance" },
        { R"({"processingMode": "clean_only", "choir": {}})", "clean_only", "clean_only" },
        { R"({"clone": {}})", "", "clone" },
        { R"({"clone": {}, "group": {"mode": "doubles"}})", "", "clone_doubles" },
        { R"({"clone": {}, "group": {"mode": "harmony"}})", "", "clone_harmony" },
        { R"({"clone": {}, "group": {"mode": "choir"}})", "", "clone" },
        { R"({"clone": [], "group": {"mode": "doubles"}})", "", "doubles" }, // an array is no object
        { R"({"harmonyStack": {"bad": 1}, "choir": {}})", "", "harmony_stack" },
        { R"({"choir": {}, "group": {"mode": "doubles"}})", "", "choir" },
        { R"({"group": {"mode": "doubles"}})", "", "doubles" },
        { R"({"group": {"mode": "harmony"}, "voice": "Alto"})", "", "voice_conversion" },
        { R"({"group": "doubles"})", "", "voice_conversion" },
        { R"j({"voice": "Alto - Studio - (Dmin +3)"})j", "", "harmony" },
        { R"({"voice": "Alto - Studio"})", "", "voice_conversion" },
        { R"("not an object")", "", "voice_conversion" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.selection);
        const auto selection = json (c.selection);
        EXPECT_EQ (processingModeName (selection), juce::String (c.mode));
        EXPECT_EQ (isEnhanceMode (selection), juce::String (c.mode) == "enhance");
        EXPECT_EQ (isCleanOnlyMode (selection), juce::String (c.mode) == "clean_only");
        EXPECT_EQ (selectionOperationKind (selection), juce::String (c.kind));
    }
}

// The rate runs from 0 to 10000 and the revision from 1 to 2147483647. A rate of 0 is a valid
// quote, so it can't stand for a missing one, and 10001 is refused rather than clamped.
TEST (ProcessingSelection, RecordedVocalQuoteNormalisation)
{
    const NormaliserCase cases[] = {
        { R"({"revision": 2147483647, "credits_per_second": 10000})", R"({"credits_per_second": 10000, "revision": 2147483647})" },
        { R"({"credits_per_second": 0, "revision": 1, "x": 2})", R"({"credits_per_second": 0, "revision": 1})" },
        { R"({"credits_per_second": 10001, "revision": 1})", "null" },
        { R"({"credits_per_second": 5, "revision": 0})", "null" },
        { R"({"credits_per_second": 5, "revision": 2147483648})", "null" },
        { R"({"credits_per_second": 5.0, "revision": 1})", "null" },
        { R"({"credits_per_second": "5", "revision": 1})", "null" },
        { R"({"credits_per_second": 5})", "null" },
        { "null", "null" },
    };

    for (const auto& c : cases)
        expectNormalises (normaliseRecordedVocalQuote, c);
}

// The mode has to be there and be text, so 3 and a missing key both give null.
TEST (ProcessingSelection, QualityQuoteNormalisation)
{
    const NormaliserCase cases[] = {
        { R"({"rate_revision": 2, "mode": "clone", "additional_credits_per_second": 5, "x": 1})",
          R"({"mode": "clone", "additional_credits_per_second": 5, "rate_revision": 2})" },
        { R"({"mode": "", "additional_credits_per_second": 10000, "rate_revision": 2147483647})",
          R"({"mode": "", "additional_credits_per_second": 10000, "rate_revision": 2147483647})" },
        { R"({"mode": 3, "additional_credits_per_second": 5, "rate_revision": 2})", "null" },
        { R"({"additional_credits_per_second": 5, "rate_revision": 2})", "null" },
        { R"({"mode": "clone", "additional_credits_per_second": 10001, "rate_revision": 2})", "null" },
        { R"({"mode": "clone", "additional_credits_per_second": 5, "rate_revision": 0})", "null" },
        { R"({"mode": "clone", "additional_credits_per_second": 5, "rate_revision": 2.0})", "null" },
        { "[]", "null" },
    };

    for (const auto& c : cases)
        expectNormalises (normaliseQualityQuote, c);

    // 4294967296 is 2^32; cut to 32 bits it would become 0 and pass, so the range has to be tested
    // on the 64-bit value.
    EXPECT_TRUE (varIsIntInRange (json ("4294967296"), 0, 2147483647) == false);
    EXPECT_TRUE (varIsIntInRange (json ("-5"), -5, -5));
    // A boolean is no integer, though true would convert to 1 and fit.
    EXPECT_FALSE (varIsIntInRange (json ("true"), 0, 1));
}

// Both ends of -24 to 24 are valid. NaN compares false with everything, so a test that only
// rejects values below -24 or above 24 would let it through.
TEST (ProcessingSelection, Transposition)
{
    const auto inf = std::numeric_limits<double>::infinity();
    struct Case { double value; bool valid; };
    const Case cases[] = { { 24, true }, { -24, true }, { 0, true }, { 24.5, false }, { -25, false },
                           { inf, false }, { -inf, false }, { std::numeric_limits<double>::quiet_NaN(), false } };

    for (const auto& c : cases)
        EXPECT_EQ (isValidTranspose (c.value), c.valid) << c.value;

    // The second argument is the fallback. Whole and floating numbers both count here, unlike in
    // the quotes, but text and booleans are not converted, and 25 gives the fallback 2.0 rather
    // than a clamped 24.
    EXPECT_DOUBLE_EQ (readTranspose (json (R"({"transpose": 13})"), 2.0), 13.0);
    EXPECT_DOUBLE_EQ (readTranspose (json (R"({"transpose": -5.0})"), 2.0), -5.0);
    EXPECT_DOUBLE_EQ (readTranspose (json (R"({"transpose": "3"})"), 2.0), 2.0);
    EXPECT_DOUBLE_EQ (readTranspose (json (R"({"transpose": true})"), 2.0), 2.0);
    EXPECT_DOUBLE_EQ (readTranspose (json (R"({"transpose": 25})"), 2.0), 2.0);
    EXPECT_DOUBLE_EQ (readTranspose (json ("null"), -1.0), -1.0);
}

// A missing or null quality reads as standard, and other text is returned as it stands: "HQ" stays
// "HQ" but is not high quality, since the match is exact. Standard is stored by leaving both keys
// out; the other qualities store both, with a null quote when the selection has none.
TEST (ProcessingSelection, QualityAndItsStoredForm)
{
    struct Case { const char* selection; const char* quality; const char* written; };
    const Case cases[] = {
        { "{}", "standard", "{}" },
        { R"({"quality": null, "qualityQuote": {}})", "standard", "{}" },
        { R"({"quality": "standard", "qualityQuote": {"mode": "clone", "additional_credits_per_second": 5, "rate_revision": 2}})",
          "standard", "{}" },
        { R"({"quality": "hq"})", "hq", R"({"quality": "hq", "qualityQuote": null})" },
        { R"({"quality": "hq", "qualityQuote": {"rate_revision": 2, "mode": "clone", "additional_credits_per_second": 5}})",
          "hq", R"({"quality": "hq", "qualityQuote": {"mode": "clone", "additional_credits_per_second": 5, "rate_revision": 2}})" },
        { R"({"quality": "HQ"})", "HQ", R"({"quality": "HQ", "qualityQuote": null})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.selection);
        const auto selection = json (c.selection);
        EXPECT_EQ (selectionQuality (selection), juce::String (c.quality));
        EXPECT_EQ (isHighQualitySelection (selection), juce::String (c.quality) == "hq");

        // A target that held both keys before loses them when the quality is standard.
        auto target = json (R"({"keep": 1, "quality": "hq", "qualityQuote": {"old": true}})");
        writeQualitySelection (*target.getDynamicObject(), selection);
        // With keep gone, only what the write left behind is compared, so the standard rows must
        // match an empty object.
        target.getDynamicObject()->removeProperty ("keep");
        EXPECT_EQ (oneLine (target), oneLine (json (c.written)));
    }

    // Writing a selection into itself reads it before it clears anything.
    auto self = json (R"({"quality": "hq", "qualityQuote": {"mode": "clone", "additional_credits_per_second": 5, "rate_revision": 2}})");
    // A juce::var refers to its object, so target and selection are the same one here. Removing
    // the old keys first would leave no quote to copy.
    writeQualitySelection (*self.getDynamicObject(), self);
    EXPECT_EQ (oneLine (self["qualityQuote"]["mode"]), "\"clone\"");
}
