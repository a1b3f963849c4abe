/*
 * Checks how JSON describing a recorded voice is reduced to a fixed set of members or refused as
 * null, and how keys, merges, expiry, consent and upload generations are then judged. Rule tables
 * pair a JSON text with its expected outcome; other checks start from a valid entry and change
 * single members, so a failure points at one rule. The usability checks rely on the time parser,
 * which has its own table at the end. The tests share only constants and helpers, so their order
 * does not matter.
 */
#include "core/IsoTime.h"
#include "core/ReferenceVoice.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using qorm::test::json;
using qorm::test::oneLine;
using qorm::test::withMember;

namespace
{
// Both ids have the 8-4-4-4-12 form that the entry normaliser demands. They must stay different,
// since the merge test tells by the id which of two entries won.
constexpr auto idA = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
constexpr auto idB = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr auto localA = "9a1f0c3e-5d2b-4c7a-8e6f-0b1c2d3e4f50";

// The result passes normalisation as long as the id does: the name is plain and the duration 5
// lies within the accepted 2 to 20. An optional argument left null adds no member at all, which
// keeps a missing expiry distinct from a malformed one.
juce::var entry (const char* id, const char* localId = nullptr, const char* expiresAt = nullptr)
{
    // Parsing anew gives each entry its own object. Copies of a juce::var share one object, so a
    // common template would carry members set here over into the next entry.
    auto e = json (R"({"name": "Take 1", "duration": 5})");
    e.getDynamicObject()->setProperty ("id", id);

    if (localId != nullptr)
        e.getDynamicObject()->setProperty ("localId", localId);

    if (expiresAt != nullptr)
        e.getDynamicObject()->setProperty ("expires_at", expiresAt);

    return e;
}
} // namespace

// Durations 2 and 20 pass while 1.999 and 20.001 are refused, and so is an id one hex digit too
// short or too long. The id without hyphens has 36 characters, just like a canonical one, so a
// length check alone would let it through. A bad id, name or duration refuses the whole entry,
// whereas a bad localId is merely left out.
TEST (ReferenceVoice, EntryNormalisation)
{
    const qorm::test::NormaliserCase cases[] = {
        { R"({"transpose": 13, "expires_at": "2030-01-01T00:00:00Z", "duration": 2, "name": "My take",
              "id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "localId": "9a1f0c3e-5d2b-4c7a-8e6f-0b1c2d3e4f50", "x": 1})",
          R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "My take", "duration": 2.0,
              "localId": "9a1f0c3e-5d2b-4c7a-8e6f-0b1c2d3e4f50", "expires_at": "2030-01-01T00:00:00Z", "transpose": 13})" },
        // Duration read as a number; missing expiry written empty; a bad localId is dropped.
        { R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "n", "duration": "20", "localId": "short"})",
          R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "n", "duration": 20.0, "expires_at": ""})" },
        // The id names the saved excerpt's file: only the canonical form, upper case too.
        { R"({"id": "6f9619ff8b86d011b42d00c04fc964ff0000", "name": "n", "duration": 3.5})", "null" },
        { R"({"id": "/../../../Music/take1////////////////", "name": "n", "duration": 3.5})", "null" },
        { R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "n", "duration": 3.5})",
          R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "n", "duration": 3.5, "expires_at": ""})" },
        { R"({"id": "00000000-0000-0000-0000-000000000000", "name": "n", "duration": 5})", "null" },
        { R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964f", "name": "n", "duration": 5})", "null" },
        { R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964fff", "name": "n", "duration": 5})", "null" },
        { R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "", "duration": 5})", "null" },
        { R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "a/b", "duration": 5})", "null" },
        { R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "a\\b", "duration": 5})", "null" },
        { R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "a\nb", "duration": 5})", "null" },
        { R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": {"x": 1}, "duration": 5})", "null" },
        { R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "n", "duration": 1.999})", "null" },
        { R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "n", "duration": 20.001})", "null" },
        { R"({"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "n"})", "null" },
        { "[]", "null" },
    };

    for (const auto& c : cases)
        qorm::test::expectNormalises (normaliseReferenceVoice, c);

    // A name may have 256 characters; one more refuses the entry instead of shortening the name.
    auto named = [] (const juce::String& name) { return withMember (entry (idA), "name", name); };
    EXPECT_TRUE (normaliseReferenceVoice (named (juce::String::repeatedString ("n", 256))).isObject());
    EXPECT_TRUE (normaliseReferenceVoice (named (juce::String::repeatedString ("n", 257))).isVoid());

    // An overlong expiry is cut to 64 characters and the entry survives. A row of nines is no
    // time, so the text is not judged here; that happens when usability is asked for.
    const auto longExpiry = juce::String::repeatedString ("9", 100);
    EXPECT_EQ (normaliseReferenceVoice (withMember (entry (idA), "expires_at", longExpiry))["expires_at"].toString(),
               longExpiry.substring (0, 64));
}

// A whole number from 13 to 24 in size is kept, up or down. Anything else is dropped without
// refusing the entry: 12 is still within the octave, 25 is too far and 12.5 is not whole.
TEST (ReferenceVoice, OnlyTranspositionsBeyondAnOctaveAreKept)
{
    // The transpose is JSON text so that a row can choose the type as well as the value: a quoted
    // 13 and true are refused for their type.
    struct Case { const char* transpose; bool kept; };
    const Case cases[] = { { "12", false }, { "-12", false }, { "0", false }, { "13", true }, { "-24", true },
                           { "24.0", true }, { "25", false }, { "12.5", false }, { "\"13\"", false }, { "true", false } };

    for (const auto& c : cases)
    {
        const auto normalised = normaliseReferenceVoice (withMember (entry (idA), "transpose", json (c.transpose)));
        // This has to stop the test, because getDynamicObject() gives null for anything but an
        // object and the next line dereferences it.
        ASSERT_TRUE (normalised.isObject());
        EXPECT_EQ (normalised.getDynamicObject()->hasProperty ("transpose"), c.kept) << c.transpose;

        if (c.kept)
        {
            // Comparing text also checks the number's form: 24.0 turned into the integer 24 would
            // be equal in value but fail here.
            EXPECT_EQ (oneLine (normalised["transpose"]), c.transpose) << "kept as given";
        }
    }
}

// Members are read with different strictness. A confidence given as the string 0.5 becomes a
// number, but a quoted lowHz spoils the range. Missing medianHz, confidence and voicedFraction
// become 0.0, while a value out of bounds, such as confidence 1.5, refuses the whole object. The
// range ends keep their integer form, unlike medianHz, which turns from 220 into 220.0.
TEST (ReferenceVoice, SourceRegister)
{
    const qorm::test::NormaliserCase cases[] = {
        { R"({"highHz": 400, "lowHz": 100, "voicedFraction": 1, "confidence": "0.5", "medianHz": 220, "register": "lower", "status": "ready"})",
          R"({"status": "ready", "register": "lower", "medianHz": 220.0, "confidence": 0.5, "voicedFraction": 1.0, "lowHz": 100, "highHz": 400})" },
        { R"({"status": "uncertain", "register": "unknown"})",
          R"({"status": "uncertain", "register": "unknown", "medianHz": 0.0, "confidence": 0.0, "voicedFraction": 0.0})" },
        // A range that does not pass loses both ends, never one.
        { R"({"status": "ready", "register": "higher", "lowHz": 60, "highHz": 400})",
          R"({"status": "ready", "register": "higher", "medianHz": 0.0, "confidence": 0.0, "voicedFraction": 0.0})" },
        { R"({"status": "ready", "register": "higher", "lowHz": 300, "highHz": 200})",
          R"({"status": "ready", "register": "higher", "medianHz": 0.0, "confidence": 0.0, "voicedFraction": 0.0})" },
        { R"({"status": "ready", "register": "higher", "lowHz": "100", "highHz": 200})",
          R"({"status": "ready", "register": "higher", "medianHz": 0.0, "confidence": 0.0, "voicedFraction": 0.0})" },
        { R"({"status": "ready", "register": "higher", "lowHz": 100})",
          R"({"status": "ready", "register": "higher", "medianHz": 0.0, "confidence": 0.0, "voicedFraction": 0.0})" },
        { R"({"status": "analysing", "register": "lower"})", "null" },
        { R"({"status": "ready", "register": "Lower"})", "null" },
        { R"({"status": "ready", "register": "lower", "medianHz": 671})", "null" },
        { R"({"status": "ready", "register": "lower", "confidence": 1.5})", "null" },
        { R"({"status": "ready", "register": "lower", "voicedFraction": -0.1})", "null" },
        { "null", "null" },
    };

    for (const auto& c : cases)
        qorm::test::expectNormalises (normaliseSourceRegister, c);

    // An invalid register leaves the entry valid, without it.
    const auto analysing = withMember (entry (idA), "sourceRegister", json (R"({"status": "analysing", "register": "lower"})"));
    const auto normalised = normaliseReferenceVoice (analysing);
    ASSERT_TRUE (normalised.isObject());
    EXPECT_FALSE (normalised.getDynamicObject()->hasProperty ("sourceRegister"));
}

// The key is the localId when that is valid and otherwise the id. A bad id gives an empty key even
// beside a good localId, so an entry that would not normalise has no key.
TEST (ReferenceVoice, KeysAndMerging)
{
    EXPECT_EQ (referenceVoiceKey (entry (idA, localA)), juce::String (localA));
    EXPECT_EQ (referenceVoiceKey (entry (idA, "bad")), juce::String (idA));
    EXPECT_EQ (referenceVoiceKey (entry ("bad", localA)), juce::String());
    EXPECT_EQ (referenceVoiceKey (json ("{}")), juce::String());

    // Same recording (same localId): the current service id carries over.
    const auto merged = mergeReferenceVoiceIds (entry (idA, localA), entry (idB, localA));
    // The two inputs differ in nothing but their id, so the second one normalised is exactly what
    // the merge should give.
    EXPECT_EQ (oneLine (merged), oneLine (normaliseReferenceVoice (entry (idB, localA))));

    // Without localIds the keys are the ids, which differ: nothing carries over.
    EXPECT_EQ (oneLine (mergeReferenceVoiceIds (entry (idA), entry (idB))), oneLine (normaliseReferenceVoice (entry (idA))));
    EXPECT_EQ (oneLine (mergeReferenceVoiceIds (entry (idA), json ("{}"))), oneLine (normaliseReferenceVoice (entry (idA))));
    // The first argument has to be a valid entry; a good second one does not stand in for it.
    EXPECT_TRUE (mergeReferenceVoiceIds (json (R"({"id": "x"})"), entry (idB)).isVoid());
}

// The entry asked about and the current one are matched by key, so idA and idB count as the same
// recording through localA. The expiry comes from the current entry, as the first has none.
TEST (ReferenceVoice, Usability)
{
    const auto expiry = "2030-06-01T12:00:00.000Z";
    const auto expiresAt = parseIso8601Millis (expiry);
    // The parser returns 0 for text it cannot read, which would make the comparisons around
    // expiresAt meaningless.
    ASSERT_GT (expiresAt, 0);

    const auto current = entry (idB, localA, expiry);
    EXPECT_TRUE (isReferenceVoiceUsable (entry (idA, localA), current, expiresAt - 1));
    EXPECT_FALSE (isReferenceVoiceUsable (entry (idA, localA), current, expiresAt)) << "expiry is strict";
    EXPECT_FALSE (isReferenceVoiceUsable (entry (idA), current, expiresAt - 1)) << "another recording";
    EXPECT_FALSE (isReferenceVoiceUsable (entry (idA, localA), entry (idB, localA, "tomorrow"), 0));
    EXPECT_FALSE (isReferenceVoiceUsable (entry (idA, localA), entry (idB, localA), 0)) << "an empty expiry reads as 1970";
    // At time -1 an expiry read as 0 would still lie ahead, so only the empty keys can cause the
    // refusal.
    EXPECT_FALSE (isReferenceVoiceUsable (json ("{}"), json ("{}"), -1)) << "empty keys never match";
}

// Consent needs the boolean true, not 1 or a string, and exactly the current version. A missing or
// malformed record counts as no consent.
TEST (ReferenceVoice, ConsentAndUploadGeneration)
{
    struct Case { const char* record; bool consent; };
    const Case consents[] = {
        { R"({"consent": {"accepted": true, "version": "2026-10-08"}})", true },
        { R"({"consent": {"accepted": 1, "version": "2026-10-08"}})", false },
        { R"({"consent": {"accepted": "true", "version": "2026-10-08"}})", false },
        { R"({"consent": {"accepted": false, "version": "2026-10-08"}})", false },
        { R"({"consent": {"accepted": true, "version": "2026-10-07"}})", false },
        { R"({"consent": {"accepted": true}})", false },
        { R"({"consent": true})", false },
        { "{}", false },
        { "[]", false },
    };

    for (const auto& c : consents)
        EXPECT_EQ (hasCurrentCloneConsent (json (c.record)), c.consent) << c.record;

    EXPECT_TRUE (matchesUploadGeneration (json (R"({"uploadGeneration": 3})"), 3));
    // This is 2 to the power 33, which cut to 32 bits would become 0.
    EXPECT_TRUE (matchesUploadGeneration (json (R"({"uploadGeneration": 8589934592})"), 8589934592LL));
    EXPECT_FALSE (matchesUploadGeneration (json (R"({"uploadGeneration": 3})"), 4));
    EXPECT_FALSE (matchesUploadGeneration (json (R"({"uploadGeneration": 3.0})"), 3));
    EXPECT_FALSE (matchesUploadGeneration (json (R"({"uploadGeneration": "3"})"), 3));
    // A negative generation is refused even when both sides agree, and below a missing one does
    // not pass for 0.
    EXPECT_FALSE (matchesUploadGeneration (json (R"({"uploadGeneration": -1})"), -1));
    EXPECT_FALSE (matchesUploadGeneration (json ("{}"), 0));
}

// Text without a zone is read as UTC, and extra fraction digits are cut, so .1239 gives 123 ms. An
// offset is subtracted: midnight at -0130 is 01:30 UTC, hence base plus 5400000. Unreadable text
// gives 0, the same value as the epoch itself, while earlier times are negative.
TEST (IsoTime, Parsing)
{
    const juce::int64 day = 86400000LL;
    // 20454 days lead from 1970 to the start of 2026, and January to May add 151.
    const juce::int64 base = 20605 * day; // 2026-06-01T00:00:00Z

    struct Case { const char* text; juce::int64 millis; };
    const Case cases[] = {
        { "2026-06-01", base },
        { "20260601", base },
        { "2026-06-01T00:00:00Z", base },
        { "2026-06-01T01:02:03", base + 3723000 },
        { "20260601T010203Z", base + 3723000 },
        { "2026-06-01T00:00:00.5Z", base + 500 },
        { "2026-06-01T00:00:00,25", base + 250 },
        { "2026-06-01T00:00:00.1239Z", base + 123 },
        { "2026-06-01T02:00:00+02:00", base },
        { "2026-06-01T00:00:00-0130", base + 5400000 },
        { "1970-01-01T00:00:00.001Z", 1 },
        { "1969-12-31T23:59:59Z", -1000 },
        { "2000-02-29", 11016 * day },
        { "", 0 },
        { "tomorrow", 0 },
        { "2026-06-01T00:00:00.Z", 0 },
        { "2026-06-01T00:00Z", 0 },
        { "2026-06-01T00:00:00Zjunk", 0 },
        { "2026-06-01T00:00:00+02:00junk", 0 },
        { "2026-06-01 00:00:00", 0 },
        { "2026-6-1", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseIso8601Millis (c.text), c.millis) << c.text;

    // The calendar arithmetic agrees with JUCE's for ordinary dates.
    EXPECT_EQ (parseIso8601Millis ("2031-12-31T23:59:58.999Z"),
               juce::Time (2031, 11, 31, 23, 59, 58, 999, false).toMilliseconds());
}
