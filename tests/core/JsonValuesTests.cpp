/*
 * Pins down how JSON held in juce::var is copied, compared, classified, read as text or numbers,
 * and parsed from outside text. Rules that depend on how a value was written are checked with
 * tables: a row pairs a value with its expected answers, and SCOPED_TRACE names the row that
 * failed. The last two tests go through parseJsonDocument, where nesting depth and UTF-8 validity
 * decide whether text is parsed at all. A refusal shows up as a void var, so callers tell it from
 * a document by checking for void.
 */
#include "core/JsonValues.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <limits>

using namespace qorm;

TEST (JsonValues, CloneCopiesObjectsAndArraysOnly)
{
    auto original = juce::JSON::parse (R"({"a": [1, {"b": "x"}], "n": 2.5})");
    auto copy = cloneJsonValue (original);
    ASSERT_TRUE (jsonEquals (original, copy));

    // Copying a juce::var only adds a reference to the same object, so a plain copy would turn the
    // original's "x" into "changed" here. The nested path also proves the clone goes below the top
    // level.
    copy["a"][1].getDynamicObject()->setProperty ("b", "changed");
    EXPECT_EQ (original["a"][1]["b"].toString(), "x") << "the copy shares nothing";

    // A scalar gives void rather than itself, so a caller that may hold a scalar has to deal with
    // it before cloning.
    for (auto scalar : { juce::var ("text"), juce::var (3), juce::var (true), juce::var() })
        EXPECT_TRUE (cloneJsonValue (scalar).isVoid());
}

TEST (JsonValues, EqualityCountsMemberOrder)
{
    EXPECT_TRUE (jsonEquals (juce::JSON::parse (R"({"a":1,"b":2})"), juce::JSON::parse (R"({"a":1,"b":2})")));
    // The same members in another order count as different, so a change of order alone is enough
    // to make two documents unequal.
    EXPECT_FALSE (jsonEquals (juce::JSON::parse (R"({"a":1,"b":2})"), juce::JSON::parse (R"({"b":2,"a":1})")));
    // Equality is of the written text: an integer and a double of one value differ.
    EXPECT_FALSE (jsonEquals (juce::var (1), juce::var (1.0)));
}

TEST (JsonValues, KindsFollowHowTheNumberWasWritten)
{
    using qorm::test::json;
    // Both flags false means the value is no number at all, as for booleans, numeric text, null
    // and arrays.
    struct Case { juce::var value; bool integer, floating; };
    const Case cases[] = {
        { json ("5"), true, false },
        { json ("-2147483648"), true, false },        // read as a 64-bit integer
        { json ("9007199254740993"), true, false },
        { json ("5.0"), false, true },
        { json ("5e0"), false, true },
        { json ("true"), false, false },
        { json ("\"5\""), false, false },
        { json ("null"), false, false },
        { json ("[5]"), false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (qorm::test::oneLine (c.value));
        EXPECT_EQ (isInteger (c.value), c.integer);
        EXPECT_EQ (isFloating (c.value), c.floating);
        // isNumber must be exactly the union of the two kinds, which the expected value is
        // computed from.
        EXPECT_EQ (isNumber (c.value), c.integer || c.floating);
    }

    // The upper bound is inclusive: 9007199254740991 passes and the next integer fails.
    EXPECT_TRUE (isIntegerInRange (json ("9007199254740991"), 1, 9007199254740991LL));
    EXPECT_FALSE (isIntegerInRange (json ("9007199254740992"), 1, 9007199254740991LL));
    // 3.0 lies between 0 and 10 but was written as a floating number, so the kind check refuses it
    // before its value matters.
    EXPECT_FALSE (isIntegerInRange (json ("3.0"), 0, 10));
    EXPECT_FALSE (isFiniteNumberInRange (std::numeric_limits<double>::quiet_NaN(), -1e308, 1e308));
    // Infinity is not greater than HUGE_VAL, so comparing with the bounds alone would let it in;
    // only the finiteness check refuses it.
    EXPECT_FALSE (isFiniteNumberInRange (std::numeric_limits<double>::infinity(), 0, HUGE_VAL));
    // An integer is accepted here too, and a value equal to the upper bound is in range.
    EXPECT_TRUE (isFiniteNumberInRange (json ("1"), 0, 1));
}

TEST (JsonValues, ArraysAreNotObjects)
{
    using qorm::test::json;
    // juce::var::isObject() holds for arrays; the settings code must not be fooled.
    EXPECT_FALSE (isJsonObject (json ("[1, 2]")));
    EXPECT_TRUE (isJsonObject (json ("{}")));
    EXPECT_FALSE (hasMember (json ("[1]"), "0"));
}

TEST (JsonValues, MembersByValueAndByPresence)
{
    using qorm::test::json;
    const auto object = json (R"({"a": null, "b": 0})");
    // A null member and a missing one both read as void; only hasMember, below, tells them apart.
    EXPECT_TRUE (memberValue (object, "a").isVoid());
    EXPECT_TRUE (memberValue (object, "missing").isVoid());
    // Asking a value that is not an object for a member gives void instead of failing, so callers
    // need no check first.
    EXPECT_TRUE (memberValue (json ("\"text\""), "a").isVoid());
    EXPECT_TRUE (hasMember (object, "a"));
    EXPECT_FALSE (hasMember (object, "missing"));
    EXPECT_FALSE (hasMember (json ("null"), "a"));
}

TEST (JsonValues, TextAndNumberReadings)
{
    using qorm::test::json;
    struct Case { juce::var value; const char* text; double number; int int32; };
    // The number reading of text skips leading spaces and stops at the first character that does
    // not fit: "  12.5kg" gives 12.5. The int reading of text does not go through that number:
    // "-3e2x" is -300 as a number but -3 as an int, because the digits end at "e". Out-of-range
    // values stick at the nearest int limit.
    const Case cases[] = {
        { json ("\"abc\""), "abc", 0.0, 0 },
        { json ("\"  12.5kg\""), "  12.5kg", 12.5, 12 },
        { json ("\"-3e2x\""), "-3e2x", -300.0, -3 },
        { json ("\"+.5\""), "+.5", 0.5, 0 },
        { json ("\"0x10\""), "0x10", 0.0, 0 },
        { json ("\"inf\""), "inf", 0.0, 0 },
        { json ("\"99999999999\""), "99999999999", 99999999999.0, 2147483647 },
        { json ("\"-99999999999\""), "-99999999999", -99999999999.0, -2147483647 - 1 },
        { json ("7"), "7", 7.0, 7 },
        { json ("4294967298"), "4294967298", 4294967298.0, 2147483647 }, // saturates, never wraps to 2
        { json ("-2.9"), "-2.9", -2.9, -2 },
        { json ("1e300"), "1.0e300", 1e300, 2147483647 },
        { json ("true"), "1", 1.0, 1 },
        { json ("false"), "0", 0.0, 0 },
        { json ("null"), "", 0.0, 0 },
        { json ("{\"a\": 1}"), "", 0.0, 0 },
        { json ("[1]"), "", 0.0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (qorm::test::oneLine (c.value));
        EXPECT_EQ (readAsText (c.value), juce::String (c.text));
        EXPECT_DOUBLE_EQ (readAsNumber (c.value), c.number);
        EXPECT_EQ (readAsInt32 (c.value), c.int32);
    }

    // The fallback stands in for void only. NaN is a value, so it reads as 0 and not as the
    // fallback 7.
    EXPECT_EQ (readAsInt32 (juce::var(), 7), 7);
    EXPECT_EQ (readAsInt32 (std::numeric_limits<double>::quiet_NaN(), 7), 0);
    EXPECT_EQ (readAsInt32 (-std::numeric_limits<double>::infinity()), -2147483647 - 1);
    EXPECT_DOUBLE_EQ (readAsDouble (juce::var(), 0.8), 0.8);
    EXPECT_DOUBLE_EQ (readAsDouble (json ("1"), 0.8), 1.0);
    EXPECT_TRUE (std::isnan (readAsNumber (std::numeric_limits<double>::quiet_NaN())));

    // A leading number too large for a double becomes infinity with its sign kept, and one too
    // small becomes zero.
    EXPECT_EQ (leadingDecimalNumber ("1e999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ (leadingDecimalNumber ("-1e999"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (leadingDecimalNumber ("1e-999"), 0.0);
    // An exponent mark without digits is dropped, leaving 5; text without any digit gives 0.
    EXPECT_EQ (leadingDecimalNumber ("5.e"), 5.0);
    EXPECT_EQ (leadingDecimalNumber ("."), 0.0);
    EXPECT_EQ (leadingDecimalNumber ("-"), 0.0);
}

TEST (JsonValues, LooseEqualityWithAConstant)
{
    using qorm::test::json;
    struct Case { const char* value; juce::var constant; bool equal; };
    // Numbers compare by value, so 1.0 equals 1, but text must match the constant's own spelling:
    // "1" equals 1 while "1.0" and " 1" do not. Against true, 1 matches and 2 does not, so this is
    // not a test for non-zero.
    const Case cases[] = {
        { "1", 1, true },
        { "1.0", 1, true },
        { "\"1\"", 1, true },
        { "\"1.0\"", 1, false },
        { "\" 1\"", 1, false },
        { "true", 1, true },
        { "2", 1, false },
        { "4294967297", 1, false },        // no 32-bit truncation
        { "null", 1, false },
        { "{}", 1, false },
        { "[1]", 1, false },
        { "true", true, true },
        { "1", true, true },
        { "1.0", true, true },
        { "\"1\"", true, true },
        { "2", true, false },
        { "\"true\"", true, false },
        { "false", true, false },
        { "null", true, false },
        { "0", juce::var(), false },        // void equals nothing, in either place
        { "null", juce::var(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.value) + " == " + qorm::test::oneLine (c.constant));
        EXPECT_EQ (looseEquals (json (c.value), c.constant), c.equal);
    }
}

TEST (JsonValues, OutsideDocumentsNestedTooDeeplyAreRefusedUnparsed)
{
    // For example, nested (3) is "[[[]]]", an array three levels deep.
    auto nested = [] (int levels) {
        return juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels);
    };

    // The limit itself is still accepted; one level more is refused.
    EXPECT_TRUE (parseJsonDocument (nested (maxJsonNesting)).isArray());
    EXPECT_TRUE (parseJsonDocument (nested (maxJsonNesting + 1)).isVoid());
    // Deep enough to overflow the parser's recursion if it ever reached it.
    EXPECT_TRUE (parseJsonDocument (nested (1000000)).isVoid());

    // The string holds 2000 opening brackets, then an escaped quote and a closing bracket. A depth
    // count that looked inside strings, or took the escaped quote for the end, would be wrong; the
    // true depth is 2, the object and the array in "b".
    const auto inStrings = R"({"a": ")" + juce::String::repeatedString ("[{", 1000) + R"(\"]", "b": [1]})";
    EXPECT_EQ (jsonNestingDepth (inStrings), 2);
    EXPECT_EQ (parseJsonDocument (inStrings)["b"][0], juce::var (1));
    EXPECT_TRUE (parseJsonDocument ("\"just text\"").isVoid()) << "an object or an array only, as before";
}

TEST (JsonValues, OutsideDocumentsThatAreNotUtf8AreRefusedWithoutReadingPastThem)
{
    // Texts made from outside bytes as they arrive, unchecked: each ends in a lead
    // byte that claims more bytes than the text holds, or carries a stray one.
    const char* broken[] = { "{\"a\": \"\xf0\"}", "[\"\xe2\x9c\"]", "{\"a\": \"\xff\"}", "[1, 2]\xc3" };
    for (const auto* bytes : broken)
    {
        // The byte count is passed along, so the text ends exactly where the broken sequence does.
        const auto text = juce::String::fromUTF8 (bytes, (int) std::strlen (bytes));
        EXPECT_TRUE (parseJsonDocument (text).isVoid()) << bytes;
        // Counting depth must also stop at the end of the text; each of these opens one bracket at
        // most.
        EXPECT_LE (jsonNestingDepth (text), 1) << bytes;
    }
    // A complete two-byte character passes, so the refusals above are not aimed at non-ASCII text
    // as such.
    EXPECT_EQ (parseJsonDocument (juce::String::fromUTF8 ("{\"a\": \"caf\xc3\xa9\"}"))["a"].toString(),
               juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")));
}
