/*
 * Pins down which records normalizeLocalResultRecord accepts, what it cleans out of them and which
 * it refuses by returning void. One test follows a single untidy record through to its exact
 * output, one goes through a table of small deviations from a valid record, and one throws random
 * mutations at it. All of them start from the same valid text, parsed anew for each use, so a
 * change made for one case can't reach another.
 */
#include "ara/LocalResultRecord.h"

#include "core/JobId.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace qorm;
using namespace qorm::test;

namespace
{
// Has the eight text members and none of the optional ones: jobClipId and the render numbers are
// added by the cases that need them.
constexpr const char* validRecord = R"({
  "jobId": "0f8e3a52-6d1b-4c9e-9a7f-2b5c8d1e4f60",
  "clipId": "5a1c2e3f-0000-4000-8000-00000000c11d",
  "account": "singer@example.com",
  "sourcePath": "/home/singer/take.wav",
  "resultPath": "/home/singer/Recovered-1.wav",
  "sourceHash": "ab12",
  "sourceRevision": "rev-source",
  "settingsRevision": "rev-settings"
})";

// Parses on every call because copies of a juce::var share one object: with a single parsed
// record, a setProperty in one case would show in the others.
juce::var base() { return json (validRecord); }

juce::String repeated (const juce::String& text, int times) { return juce::String::repeatedString (text, times); }

// Tells only whether the record as a whole was refused; a member that was dropped still counts as
// accepted.
bool accepted (const juce::var& record) { return ! normalizeLocalResultRecord (record).isVoid(); }
} // namespace

TEST (LocalResultRecord, KeepsOnlyTheKnownKeysAsTextInTheirOrder)
{
    auto input = withMember (base(), "sourceRevision", 12);
    input = withMember (input, "settingsRevision", 2.5);
    input = withMember (input, "resultBlend", 0.5);           // not a record key
    input = withMember (input, "araRenderDuration", 1.5);
    input = withMember (input, "araRenderStart", 0);
    input = withMember (input, "renderOutputChannels", 2);
    input = withMember (input, "jobClipId", "5a1c2e3f-0000-4000-8000-0000000a11ce");
    input = withoutMember (input, "sourceHash");
    // Taken as text before the call, to show afterwards that the input was not changed.
    const auto before = oneLine (input);

    const auto record = normalizeLocalResultRecord (input);

    // The order is the normalizer's own: the duration was set before the start but comes after it,
    // and the removed sourceHash is back in its usual place. resultBlend is gone.
    EXPECT_EQ (memberNames (record),
               juce::StringArray ({ "jobId", "clipId", "account", "sourcePath", "resultPath", "sourceHash", "sourceRevision",
                                    "settingsRevision", "jobClipId", "araRenderStart", "araRenderDuration",
                                    "renderOutputChannels" }));
    EXPECT_EQ (record["sourceRevision"], juce::var ("12")) << "numbers in text members survive as text";
    EXPECT_EQ (record["settingsRevision"], juce::var ("2.5"));
    EXPECT_EQ (record["sourceHash"], juce::var ("")) << "a missing text member is written empty";
    // isInt looks at the stored kind, not the value, so a start of 0 turned into 0.0 would fail
    // here.
    EXPECT_TRUE (record["araRenderStart"].isInt()) << "render numbers keep their kind";
    EXPECT_TRUE (record["araRenderDuration"].isDouble());
    EXPECT_TRUE (record["renderOutputChannels"].isInt());
    EXPECT_EQ (oneLine (input), before) << "the input is left alone";

    auto* inputObject = input.getDynamicObject();
    auto* outputObject = record.getDynamicObject();
    ASSERT_NE (outputObject, nullptr);
    // Comparing pointers matters because copying a juce::var would only share the object, and
    // every value check above would still pass.
    EXPECT_NE (inputObject, outputObject) << "a new object, sharing nothing with the input";
}

TEST (LocalResultRecord, RefusesWholeOrKeepsWhatItMay)
{
    // Well formed as an id, but naming nothing. The variant below differs in its last digit alone,
    // so a check that looks only at the first digits would wrongly refuse it.
    const auto zeros = juce::String ("00000000-0000-0000-0000-000000000000");
    const auto nonZeroLate = juce::String ("00000000-0000-0000-0000-000000000001");
    // 4096 of these are 8192 bytes and still accepted, so the limit on sourcePath counts
    // characters and not bytes.
    const auto accent = juce::String::fromUTF8 ("\xc3\xa9");   // two bytes, one code point

    // Most rows change one thing in the valid record, so the outcome points at that member. The
    // render times come as a pair: one alone is refused, the start may be 0 and the duration must
    // be above it. Two times of 1.7e308 are each finite, but their sum overflows to infinity. The
    // long jobClipIds begin with 1 so that they are not all zeros and only their length, 128
    // against 129, decides.
    const struct
    {
        const char* name;
        juce::var record;
        bool kept;
    } cases[] = {
        { "the valid record", base(), true },
        { "no account", withoutMember (base(), "account"), false },
        { "empty account", withMember (base(), "account", ""), false },
        { "empty resultPath", withMember (base(), "resultPath", ""), false },
        { "no resultPath", withoutMember (base(), "resultPath"), false },
        { "malformed jobId", withMember (base(), "jobId", "0f8e3a52-6d1b-4c9e-9a7f-2b5c8d1e4f6"), false },
        { "clipId of zeros and dashes", withMember (base(), "clipId", zeros), false },
        { "clipId with one late non-zero digit", withMember (base(), "clipId", nonZeroLate), true },
        { "no clipId", withoutMember (base(), "clipId"), false },
        { "sourcePath of 4096 characters", withMember (base(), "sourcePath", repeated (accent, 4096)), true },
        { "sourcePath of 4097 characters", withMember (base(), "sourcePath", repeated ("a", 4097)), false },
        { "settingsRevision of 4097 characters", withMember (base(), "settingsRevision", repeated ("7", 4097)), false },
        { "jobClipId null", json (juce::String (validRecord).replace ("\"account\"", "\"jobClipId\": null, \"account\"")), false },
        { "jobClipId of zeros", withMember (base(), "jobClipId", zeros), false },
        { "jobClipId of 129 characters", withMember (base(), "jobClipId", "1" + repeated ("0", 128)), false },
        { "jobClipId of 128 characters", withMember (base(), "jobClipId", "1" + repeated ("0", 127)), true },
        { "araRenderStart alone", withMember (base(), "araRenderStart", 0), false },
        { "araRenderDuration alone", withMember (base(), "araRenderDuration", 1.5), false },
        { "start 0, duration 1.5", withMember (withMember (base(), "araRenderStart", 0), "araRenderDuration", 1.5), true },
        { "duration 0", withMember (withMember (base(), "araRenderStart", 1), "araRenderDuration", 0), false },
        { "negative start", withMember (withMember (base(), "araRenderStart", -0.5), "araRenderDuration", 1), false },
        { "start as text", withMember (withMember (base(), "araRenderStart", "0"), "araRenderDuration", 1), false },
        { "start as a boolean", withMember (withMember (base(), "araRenderStart", true), "araRenderDuration", 1), false },
        { "sum past the largest double",
          withMember (withMember (base(), "araRenderStart", 1.7e308), "araRenderDuration", 1.7e308), false },
        { "renderOutputChannels 3", withMember (base(), "renderOutputChannels", 3), true },
        { "renderOutputChannels \"2\"", withMember (base(), "renderOutputChannels", "2"), true },
        { "not an object", json ("[1, 2]"), false },
        { "void", juce::var(), false },
    };

    // The expectation doesn't stop the loop, so one run reports every row that fails, by its name.
    for (const auto& c : cases)
        EXPECT_EQ (accepted (c.record), c.kept) << c.name;

    // These two were accepted in the table; here it shows that only the member is lost. An
    // unusable channel count is dropped, while unusable render times refuse the whole record.
    for (const auto* odd : { "3", "\"2\"" })
    {
        const auto record = normalizeLocalResultRecord (withMember (base(), "renderOutputChannels", json (odd)));
        EXPECT_FALSE (record.getDynamicObject()->hasProperty ("renderOutputChannels")) << odd << " is dropped";
        EXPECT_EQ (record["jobId"], base()["jobId"]) << "and the rest survives";
    }

    // JSON text has no form for these values, so they are set on the object directly. NaN needs
    // its own cases because every ordering comparison with it is false: a check such as "duration
    // <= 0" would let it through.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    for (const auto& [start, duration] : { std::pair { nan, 1.0 }, std::pair { 0.0, inf }, std::pair { 0.0, nan } })
    {
        auto record = base();
        record.getDynamicObject()->setProperty ("araRenderStart", start);
        record.getDynamicObject()->setProperty ("araRenderDuration", duration);
        EXPECT_FALSE (accepted (record)) << start << " + " << duration;
    }
}

// Records from projects and pages can hold anything: whatever the mutation, the
// reader never crashes, and what it accepts is clean and reads back as itself.
TEST (LocalResultRecord, MutatedRecordsAreRefusedOrCleaned)
{
    // The fixed seed gives the same sequence of mutations in each run, so a failing round can be
    // reached again.
    std::mt19937 random (20240611);
    // The last key is no record key; it must never appear in an accepted result.
    const char* keys[] = { "jobId", "clipId", "account", "sourcePath", "resultPath", "sourceHash", "sourceRevision",
                           "settingsRevision", "jobClipId", "araRenderStart", "araRenderDuration",
                           "renderOutputChannels", "extra" };
    const juce::StringArray known { "jobId", "clipId", "account", "sourcePath", "resultPath", "sourceHash",
                                    "sourceRevision", "settingsRevision", "jobClipId", "araRenderStart",
                                    "araRenderDuration", "renderOutputChannels" };

    // Wraps a text in as many objects as asked: a depth of 2 gives {"inner": {"inner": "leaf"}}.
    // Each new object is owned by the var made from it.
    auto nested = [] (int depth)
    {
        juce::var value ("leaf");
        for (int i = 0; i < depth; ++i)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("inner", value);
            value = juce::var (o);
        }
        return value;
    };

    // Picks one of twelve values, most of them of the wrong kind or size for the members they land
    // in.
    auto oddValue = [&]() -> juce::var
    {
        switch (random() % 12)
        {
            case 0:  return juce::var();
            case 1:  return (int) random();
            // Shifting 32 random bits by 40 pushes the top 8 out and can set the sign bit, so this
            // gives very large numbers of either sign.
            case 2:  return (juce::int64) ((juce::uint64) random() << 40);
            case 3:  return std::numeric_limits<double>::quiet_NaN();
            case 4:  return -std::numeric_limits<double>::infinity();
            case 5:  return (double) (random() % 1000) / 7.0;
            case 6:  return random() % 2 == 0;
            // Lengths run from 4000 to 4199, on both sides of the 4096 characters that a text
            // member may have.
            case 7:  return repeated ("x", 4000 + (int) (random() % 200));
            case 8:  return nested (1 + (int) (random() % 40));
            case 9:  return json ("[1, \"two\", {\"three\": 3}]");
            case 10: return juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4 \r\n\t\"");
            // A well-formed id, so that some mutations leave the record acceptable. JUCE draws it
            // from its own source, so its digits differ between runs despite the seed.
            default: return juce::Uuid().toDashedString();
        }
    };

    int kept = 0;
    for (int round = 0; round < 3000; ++round)
    {
        auto record = json (validRecord);
        auto* o = record.getDynamicObject();
        // One to three changes, and the same key may be hit twice, in which case the later change
        // stands.
        const auto mutations = 1 + (int) (random() % 3);
        for (int m = 0; m < mutations; ++m)
        {
            const auto* key = keys[random() % std::size (keys)];
            // One change in four removes the member; the others overwrite it, or add it if it was
            // absent.
            if (random() % 4 == 0)
                o->removeProperty (key);
            else
                o->setProperty (key, oddValue());
        }

        const auto before = juce::JSON::toString (record, true);
        const auto normalized = normalizeLocalResultRecord (record);
        // Compared as text, since a NaN in the record would not equal itself as a number. The
        // assertion ends the test at the first failure instead of repeating it for thousands of
        // rounds.
        ASSERT_EQ (juce::JSON::toString (record, true), before);
        // A refusal is a right answer for a damaged record, and there is nothing further to check
        // in it.
        if (normalized.isVoid())
            continue;

        ++kept;
        for (const auto& name : memberNames (normalized))
            ASSERT_TRUE (known.contains (name)) << name;
        ASSERT_TRUE (isValidJobId (normalized["jobId"].toString()));
        ASSERT_TRUE (normalized["account"].toString().isNotEmpty());
        ASSERT_TRUE (normalized["resultPath"].toString().isNotEmpty());
        for (const auto* textKey : { "jobId", "clipId", "account", "sourcePath", "resultPath" })
            ASSERT_TRUE (normalized[textKey].isString()) << textKey;
        // Normalizing twice must equal normalizing once, so a record that is saved, read and
        // cleaned again doesn't drift.
        ASSERT_EQ (oneLine (normalizeLocalResultRecord (normalized)), oneLine (normalized)) << "a clean record stays as it is";
    }
    // Were every mutated record refused, the checks after the continue would never run and the
    // test would pass without testing them.
    EXPECT_GT (kept, 100) << "the loop reaches the accepting paths too";
}
