/*
 * Pins down how a recording limit in seconds follows from a limits document and the current
 * selection. The results share one scale: a positive number is a ceiling, 0 means processing is
 * disabled and -1 means no limit. The tests build up from the document-wide value through a
 * voice's entry to a whole selection, where clone, harmony, stack and choir rules can tighten the
 * result, and end with the length test and the display text. Many documents are variations of one
 * shared base, made with withMember.
 */
#include "core/RecordingLimits.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;
using qorm::test::json;
using qorm::test::withMember;

namespace
{
juce::var modelReference (int id)
{
    return json (R"({"id": )" + juce::String (id) + R"(, "revision": 1})");
}

// Version 2, document-wide 120 s, model 7 limited to 45 s.
const juce::var& limits()
{
    // Parsed on the first call and then shared. A juce::var refers to its object, so const
    // protects the var but not the object behind it: a change made through a copy would reach
    // every later user of limits().
    static const auto document = json (R"({"schema_version": 2, "max_recording_seconds": 120,
        "voices": [{"model_id": 7, "voice": "Alto", "max_recording_seconds": 45}]})");
    return document;
}

// The order choir, stack, group, clone is also the column order of the selection table. All four
// have the same type, so swapping two of them would still compile.
int selectionLimit (const juce::var& document, const juce::var& model, const juce::String& label,
                    const juce::var& choir = {}, const juce::var& stack = {}, const juce::var& group = {},
                    const juce::var& clone = {})
{
    return recordingLimitForSelection (document, model, label, choir, stack, group, clone);
}
} // namespace

// Version 1 takes 1 to 300, version 2 takes 0 to 2147483647, and anything else falls back to 90.
// Under version 2 an explicit null means no limit and gives -1, while a missing key gives 90, so
// the reader has to tell the two apart.
TEST (RecordingLimits, DocumentWideLimit)
{
    // 4294967298 is 2^32 + 2, so its low 32 bits alone would read as 2. A version given as text is
    // accepted, but a limit given as text is not.
    struct Case { const char* document; int limit; };
    const Case cases[] = {
        { R"({"schema_version": 1, "max_recording_seconds": 300})", 300 },
        { R"({"schema_version": 1, "max_recording_seconds": 301})", 90 },
        { R"({"schema_version": 1, "max_recording_seconds": 0})", 90 },
        { R"({"schema_version": 1, "max_recording_seconds": null})", 90 },
        { R"({"schema_version": 2, "max_recording_seconds": 0})", 0 },
        { R"({"schema_version": 2, "max_recording_seconds": 2147483647})", 2147483647 },
        { R"({"schema_version": 2, "max_recording_seconds": 2147483648})", 90 },
        { R"({"schema_version": 2, "max_recording_seconds": -5})", 90 },
        { R"({"schema_version": 2, "max_recording_seconds": 60.0})", 90 },
        { R"({"schema_version": 2, "max_recording_seconds": "60"})", 90 },
        { R"({"schema_version": 2, "max_recording_seconds": null})", -1 },
        { R"({"schema_version": 2})", 90 },
        { R"({"schema_version": 3, "max_recording_seconds": 60})", 90 },
        { R"({"schema_version": "2", "max_recording_seconds": 60})", 60 },
        { R"({"schema_version": 4294967298, "max_recording_seconds": 60})", 90 }, // no wrap to version 2
        { R"({"max_recording_seconds": 60})", 90 },
        { "[]", 90 },
        { "null", 90 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (readMaxRecordingSeconds (json (c.document)), c.limit) << c.document;
}

// An entry counts when its limit is null or an integer from 0 to 2147483647. Null has to count,
// since it lifts the limit for that voice; a missing key says nothing and does not.
TEST (RecordingLimits, VoiceEntries)
{
    struct Case { const char* entry; bool counts; };
    const Case cases[] = {
        { R"({"max_recording_seconds": 0})", true },
        { R"({"max_recording_seconds": null})", true },
        { R"({"max_recording_seconds": 2147483647})", true },
        { R"({"max_recording_seconds": -1})", false },
        { R"({"max_recording_seconds": 30.0})", false },
        { R"({"max_recording_seconds": "30"})", false },
        { R"({"model_id": 7})", false },
        { "30", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hasValidRecordingLimit (json (c.entry)), c.counts) << c.entry;

    // Bass and Free both lack a model_id and so share id 0. Bass comes first, which is why a
    // reference to id 0 finds 200 and not Free's -1; reordering the entries would change that row.
    const auto document = json (R"({"schema_version": 2, "max_recording_seconds": 120, "voices": [
        "junk", {"model_id": 3, "max_recording_seconds": -1}, {"model_id": 3, "max_recording_seconds": 30},
        {"model_id": "4", "voice": "Tenor", "max_recording_seconds": 50},
        {"model_id": 5.0, "max_recording_seconds": 55},
        {"voice": "Bass", "max_recording_seconds": 200},
        {"voice": "Free", "max_recording_seconds": null}]})");

    // A matching entry replaces the document-wide limit even when it is looser: Bass gives 200
    // although the document says 120. A void model switches the search from ids to names.
    struct Find { juce::var model; const char* voice; int limit; const char* what; };
    const Find finds[] = {
        { modelReference (3), "", 30, "first counting entry; the negative one is skipped" },
        { modelReference (4), "", 50, "a text model_id compares with the id's decimal text" },
        { modelReference (5), "", 55, "a floating model_id compares by value" },
        { modelReference (0), "", 200, "a missing model_id counts as 0" },
        { modelReference (8), "", 120, "no entry: the document-wide limit" },
        { {}, "Tenor - Studio - (Dmin +3)", 50, "by the name before \" - \"" },
        { {}, "Tenor", 50, "by the whole name" },
        { {}, "Free", -1, "null means no limit" },
        { {}, "Nobody", 120, "unknown name" },
        { modelReference (99), "Tenor", 120, "a model reference decides, not the name" },
    };

    for (const auto& f : finds)
        EXPECT_EQ (findVoiceRecordingLimit (document, f.model, f.voice), f.limit) << f.what;

    // No particular voice: the most permissive of all.
    const auto permissive = json (R"({"schema_version": 2, "max_recording_seconds": 120, "voices": [
        {"model_id": 1, "max_recording_seconds": 40}, {"model_id": 2, "max_recording_seconds": 200}]})");
    EXPECT_EQ (findVoiceRecordingLimit (permissive, {}, ""), 200);
    // Free's null beats the 200 of Bass, so -1 has to rank above every number; a plain maximum
    // would give 200.
    EXPECT_EQ (findVoiceRecordingLimit (document, {}, ""), -1);
    EXPECT_EQ (findVoiceRecordingLimit (withMember (permissive, "max_recording_seconds", juce::var()), {}, ""), -1)
        << "an unlimited account stays unlimited";

    EXPECT_EQ (findVoiceRecordingLimit (withMember (document, "max_recording_seconds", 0), modelReference (3), ""), 0)
        << "disabled wins over every voice";
    // 120 lies within version 1's range of 1 to 300, so it is still read and does not fall back to
    // 90, while model 3's own 30 is ignored.
    EXPECT_EQ (findVoiceRecordingLimit (withMember (document, "schema_version", 1), modelReference (3), ""), 120)
        << "voices are read only under version 2";
}

TEST (RecordingLimits, SelectionLimits)
{
    // Later rows still expect 120 and 45 from limits(), so withMember must leave the document it
    // is given unchanged.
    const auto cloneLimits = withMember (limits(), "clone_max_recording_seconds", 30);
    const auto harmonyLimits = withMember (limits(), "harmony_max_recording_seconds", 60);
    // The voice has no limit but the harmony limit of 60 stays in the document. In harmony mode
    // the result must be 60, so -1 cannot enter a plain minimum, which would give -1.
    const auto unlimitedVoice = withMember (harmonyLimits, "voices", json (R"([{"model_id": 7, "max_recording_seconds": null}])"));
    // An empty object is enough to turn the clone rule on; the void default leaves it off.
    const auto clone = json ("{}");
    const auto doubles = json (R"({"mode": "doubles"})");
    const auto harmony = json (R"({"mode": "harmony"})");
    const auto choir = json (R"({"voices": [{"model_reference": {"id": 1}}, {"model_reference": {"id": 2}}, {"model_reference": {"id": 3}}]})");
    // The document-wide limit is null, so the expected 40 can only come from the voices: 60, 40
    // and none.
    const auto choirLimits = json (R"({"schema_version": 2, "max_recording_seconds": null, "voices": [
        {"model_id": 1, "max_recording_seconds": 60}, {"model_id": 2, "max_recording_seconds": 40}, {"model_id": 3, "max_recording_seconds": null}]})");
    // The part without a voice must not end the walk, because the 45 comes from the part after it.
    const auto stack = json (R"({"parts": [{"voice": null}, {"voice": {"voice": "Alto", "model_reference": {"id": 7}}}]})");
    const auto voicedStack = json (R"({"parts": [{"voice": {"voice": "Alto", "model_reference": {"id": 7}}}]})");

    // The label rows use model 8, which has no entry, so 60 shows that the label was taken as
    // harmony and 120 that it was not. An empty stack still takes part in the choice: the result
    // stays at 120 although the harmony group in the same row would otherwise bring in the limit
    // of 60.
    struct Case { juce::var document, model; const char* label; juce::var choir, stack, group, clone; int limit; const char* what; };
    const Case cases[] = {
        { limits(), modelReference (7), "Alto", {}, {}, {}, {}, 45, "the voice's own limit" },
        { limits(), modelReference (8), "Other", {}, {}, {}, {}, 120, "a voice without an entry" },
        { cloneLimits, modelReference (7), "Alto", {}, {}, {}, clone, 30, "clone: min (30, 120), the voice's entry ignored" },
        { limits(), modelReference (7), "Alto", {}, {}, {}, clone, 120, "clone without a clone limit" },
        { cloneLimits, modelReference (7), "Alto", {}, {}, doubles, {}, 30, "doubles use the clone limit" },
        { withMember (limits(), "max_recording_seconds", 0), modelReference (8), "Other", {}, {}, {}, clone, 0, "disabled" },
        { withMember (cloneLimits, "max_recording_seconds", 0), modelReference (7), "Alto", choir, stack, harmony, clone, 0, "disabled everywhere" },
        { unlimitedVoice, modelReference (7), "Alto", {}, {}, {}, {}, -1, "an unlimited voice with no harmony key applying" },
        { unlimitedVoice, modelReference (7), "Alto", {}, {}, harmony, {}, 60, "harmony mode" },
        { harmonyLimits, modelReference (8), "Other - (Dmin +3)", {}, {}, {}, {}, 60, "a harmony label" },
        { harmonyLimits, modelReference (8), "Other - (Dmin 0)", {}, {}, {}, {}, 120, "step 0 is no harmony" },
        { harmonyLimits, modelReference (8), "Other - (Dmin 03)", {}, {}, {}, {}, 60, "a leading zero still makes a step" },
        { harmonyLimits, modelReference (8), "Other - (Ddor +3)", {}, {}, {}, {}, 120, "not a mode" },
        { harmonyLimits, modelReference (8), "Other - (Dmin +3) ", {}, {}, {}, {}, 120, "must end with the bracket" },
        { harmonyLimits, modelReference (8), "Other - (Dmin)", {}, {}, {}, {}, 120, "no step" },
        { choirLimits, modelReference (8), "Other", choir, {}, {}, {}, 40, "the choir's tightest voice" },
        { limits(), modelReference (8), "Other", json (R"({"voices": []})"), {}, {}, {}, 120, "an empty choir" },
        { withMember (harmonyLimits, "clone_max_recording_seconds", 50), modelReference (8), "Other", {}, stack, {}, {}, 45,
          "stack: harmony 60, clone 50, the part voice 45" },
        { withMember (harmonyLimits, "clone_max_recording_seconds", 50), modelReference (8), "Other", {}, voicedStack, {}, {}, 45,
          "stack of voiced parts only" },
        { harmonyLimits, modelReference (8), "Other", {}, json (R"({"parts": []})"), harmony, clone, 120, "an empty stack" },
        { harmonyLimits, modelReference (8), "Other", choir, stack, {}, {}, 45, "the stack wins over the choir" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (selectionLimit (c.document, c.model, c.label, c.choir, c.stack, c.group, c.clone), c.limit) << c.what;

    // Tightening by key needs version 2 and a positive integer.
    int running = -1;
    // The calls change running in place and build on each other, so their order matters: the first
    // three must leave -1, the fourth sets 30, and the last offers 40 against that 30.
    tightenRecordingLimit (withMember (cloneLimits, "schema_version", 1), running, "clone_max_recording_seconds");
    EXPECT_EQ (running, -1);
    // Here 0 is ignored, unlike in max_recording_seconds, where it disables processing.
    tightenRecordingLimit (withMember (limits(), "clone_max_recording_seconds", 0), running, "clone_max_recording_seconds");
    EXPECT_EQ (running, -1);
    tightenRecordingLimit (withMember (limits(), "clone_max_recording_seconds", 30.0), running, "clone_max_recording_seconds");
    EXPECT_EQ (running, -1);
    tightenRecordingLimit (cloneLimits, running, "clone_max_recording_seconds");
    EXPECT_EQ (running, 30);
    tightenRecordingLimit (withMember (limits(), "clone_max_recording_seconds", 40), running, "clone_max_recording_seconds");
    EXPECT_EQ (running, 30) << "never loosens";
}

TEST (RecordingLimits, LengthTestAndDisplay)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // A length must be finite and above 0, even when there is no limit: -1 lifts the ceiling but
    // still refuses infinity. The ceiling has a little slack, at least 0.0005 s and less than
    // 0.002 s, since 30.0005 passes a limit of 30 and 30.002 does not.
    struct Case { int limit; double seconds; bool within; };
    const Case cases[] = {
        { 30, 30.0, true }, { 30, 30.0005, true }, { 30, 30.002, false }, { 30, 0.0, false }, { 30, -1.0, false },
        { 30, nan, false }, { -1, 5000.0, true }, { -1, inf, false }, { 0, 1.0, false }, { 1, 0.5, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isWithinRecordingLimit (c.limit, c.seconds), c.within) << c.limit << " / " << c.seconds;

    // -5 reads the same as -1, so the text depends on the sign and not on the exact value.
    EXPECT_EQ (formatRecordingLimit (-5), "No duration limit");
    EXPECT_EQ (formatRecordingLimit (-1), "No duration limit");
    EXPECT_EQ (formatRecordingLimit (0), "New processing disabled");
    EXPECT_EQ (formatRecordingLimit (1), "1 seconds max");
    EXPECT_EQ (formatRecordingLimit (300), "300 seconds max");
    EXPECT_EQ (formatRecordingLimit (2147483647), "2147483647 seconds max");
}
