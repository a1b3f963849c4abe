/*
 * Checks the functions that read a service's access document and decide what a selection may use,
 * at what rate and for how long. The cleanup functions take the source_cleanup section, while the
 * quality functions take the whole document. Most tests start from one shared, valid document and
 * vary it through withMember, so that a refusal can be traced to a single change. The last test
 * applies random damage to private copies and checks rules that must hold for whatever remains.
 */
#include "core/JsonValues.h"
#include "core/ProcessingAccess.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

using namespace qorm;
using qorm::test::json;
using qorm::test::oneLine;
using qorm::test::withMember;

namespace
{
// Parsed once and shared by the tests, so it must not be modified: copying a juce::var that holds
// an object only adds a reference to that object. The numbers differ between the kinds so that a
// mix-up shows. The clone permissions 1 and "1" are there to test loose comparison with true, and
// the quality entry for voice_conversion is there to be ignored.
const juce::var& accessDocument()
{
    static const auto document = json (R"({
        "schema_version": 1,
        "choir": true,
        "source_cleanup": {
            "schema_version": 1,
            "modes": {
                "voice_conversion": {"denoise": true, "dereverb": false},
                "clean_only": {"denoise": true, "dereverb": true},
                "enhance": {"denoise": true, "dereverb": true},
                "clone": {"denoise": 1, "dereverb": "1"}
            },
            "enhance": {"enabled": true, "rate": {"credits_per_second": 12, "revision": 3}},
            "clean_only_rate": {"credits_per_second": 20, "revision": 4}
        },
        "processing_quality": {
            "schema_version": 1,
            "modes": {
                "clone_harmony": {"enabled": true, "max_processing_seconds": 120, "additional_credits_per_second": 7, "rate_revision": 9},
                "clone": {"enabled": true, "max_processing_seconds": 600, "additional_credits_per_second": 5, "rate_revision": 2},
                "clone_doubles": {"enabled": true, "max_processing_seconds": 300, "additional_credits_per_second": 6, "rate_revision": 4},
                "voice_conversion": {"enabled": true, "max_processing_seconds": 60, "additional_credits_per_second": 1, "rate_revision": 1}
            }
        }
    })");
    return document;
}

// Refers to the same underlying object as accessDocument(), so changing it would change the shared
// document too.
const juce::var& section()
{
    static const auto s = accessDocument()["source_cleanup"];
    return s;
}

// Builds a high-quality selection whose kind is always clone; quoteMode only sets the kind named
// inside the quote. hqClone ("clone_doubles", 5, 2) is therefore a clone selection carrying a
// quote for something else.
juce::var hqClone (const char* quoteMode, int credits, int revision)
{
    return json (R"({"clone": {}, "quality": "hq", "qualityQuote": {"mode": ")" + juce::String (quoteMode)
                 + R"(", "additional_credits_per_second": )" + juce::String (credits)
                 + R"(, "rate_revision": )" + juce::String (revision) + "}}");
}
} // namespace

TEST (ProcessingAccess, CleanupPermissions)
{
    // The two answers differ only for enhance. The source check looks at the cleanup flags, so
    // with no flag set it has nothing to refuse, even without a section. The selection check also
    // needs the mode itself to be open.
    struct Case { const char* selection; juce::var section; bool sourceAllowed, selectionAllowed; const char* what; };
    const auto noModes = withMember (section(), "modes", juce::var());
    const auto closedEnhance = withMember (section(), "enhance", json (R"({"enabled": false})"));
    // A selection without processingMode or a kind is judged as voice_conversion, where denoise is
    // true and dereverb is false. Permissions in the section are compared loosely, so 1 and "1"
    // grant, but flags in a selection are strict: {"denoise": 1} does not count as a flag for
    // clean_only, which needs at least one. The section's version is loose as well: 1.0 and "1"
    // pass, 2 does not.
    const Case cases[] = {
        { R"({"sourceCleanup": {"denoise": true}})", section(), true, true, "denoise allowed for voice conversion" },
        { R"({"sourceCleanup": {"dereverb": true}})", section(), false, false, "dereverb not allowed for voice conversion" },
        { R"({"sourceCleanup": {"denoise": true}})", noModes, false, false, "no modes" },
        { R"({"sourceCleanup": {"denoise": true}})", juce::var(), false, false, "no section" },
        { R"({"sourceCleanup": {"denoise": true}, "clone": {}})", section(), true, true, "1 equals true" },
        { R"({"sourceCleanup": {"dereverb": true}, "clone": {}})", section(), true, true, "\"1\" equals true" },
        { R"({"sourceCleanup": {"denoise": true}, "choir": {}})", section(), false, false, "kind missing from the modes" },
        { R"({"processingMode": "clean_only"})", section(), false, false, "clean-only without flags" },
        { R"({"processingMode": "clean_only", "sourceCleanup": {"denoise": 1}})", section(), false, false, "clean-only with invalid flags" },
        { R"({"processingMode": "clean_only", "sourceCleanup": {"denoise": true}})", section(), true, true, "clean-only with denoise" },
        { R"({"processingMode": "clean_only", "sourceCleanup": {"denoise": true}})", withMember (section(), "schema_version", 1.0), true, true, "version 1.0" },
        { R"({"processingMode": "clean_only", "sourceCleanup": {"denoise": true}})", withMember (section(), "schema_version", "1"), true, true, "version \"1\"" },
        { R"({"processingMode": "clean_only", "sourceCleanup": {"denoise": true}})", withMember (section(), "schema_version", 2), false, false, "version 2" },
        { R"({"processingMode": "enhance"})", section(), true, true, "enhance open" },
        { R"({"processingMode": "enhance"})", closedEnhance, true, false, "enhance closed" },
        { R"({"processingMode": "enhance"})", withMember (section(), "schema_version", 2), true, false, "enhance needs version 1" },
        { R"({"processingMode": "enhance"})", juce::var(), true, false, "enhance without a section" },
        { "{}", juce::var(), true, true, "nothing asked" },
        { R"({"sourceCleanup": {"denoise": false}})", juce::var(), true, true, "flags all off" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto selection = json (c.selection);
        EXPECT_EQ (isSourceCleanupAllowed (c.section, selection), c.sourceAllowed);
        EXPECT_EQ (isCleanupSelectionAllowed (c.section, selection), c.selectionAllowed);
    }
}

// The processing mode decides where the rate is read: clean_only uses clean_only_rate at the top
// of the section, enhance uses the rate nested in its own entry, and a selection without a mode
// has no separate cleanup rate, which gives void.
TEST (ProcessingAccess, CleanupRates)
{
    EXPECT_EQ (oneLine (cleanupRateFor (section(), json (R"({"processingMode": "clean_only"})"))),
               R"({"credits_per_second": 20, "revision": 4})");
    EXPECT_EQ (oneLine (cleanupRateFor (section(), json (R"({"processingMode": "enhance"})"))),
               R"({"credits_per_second": 12, "revision": 3})");
    EXPECT_TRUE (cleanupRateFor (section(), json ("{}")).isVoid());

    // A fractional price makes the whole rate void; it is not rounded to 20 or 21.
    const auto fractional = withMember (section(), "clean_only_rate", json (R"({"credits_per_second": 20.5, "revision": 4})"));
    EXPECT_TRUE (cleanupRateFor (fractional, json (R"({"processingMode": "clean_only"})")).isVoid());

    // No schema test applies to rates.
    const auto version2 = withMember (section(), "schema_version", 2);
    // Having a rate is therefore no proof of permission: in the table of CleanupPermissions,
    // clean_only with denoise is refused under version 2. Callers need both answers.
    EXPECT_TRUE (cleanupRateFor (version2, json (R"({"processingMode": "clean_only"})")).isObject());
}

// The normal form has schema_version 1 and a modes object holding only complete, enabled entries
// of the three clone kinds. Unusable input still gives that form with empty modes, so readers can
// rely on its shape.
TEST (ProcessingAccess, QualitySectionNormalisation)
{
    // In the first case the extra member x and the voice_conversion entry disappear. In the
    // second, clone fails because enabled is 1 and not true, clone_doubles fails because 0 seconds
    // is below the minimum of 1, and clone_harmony stays with each number at its upper limit. In
    // the third, the entries fail for being disabled, for 10001 credits against a limit of 10000,
    // and for revision 0. Unlike the cleanup section, a version of 1.0 or "1" is refused here.
    const qorm::test::NormaliserCase cases[] = {
        { R"({"schema_version": 1, "modes": {
              "clone_harmony": {"rate_revision": 9, "additional_credits_per_second": 7, "max_processing_seconds": 120, "enabled": true, "x": 1},
              "clone": {"enabled": true, "max_processing_seconds": 600, "additional_credits_per_second": 5, "rate_revision": 2},
              "voice_conversion": {"enabled": true, "max_processing_seconds": 60, "additional_credits_per_second": 1, "rate_revision": 1}}})",
          R"({"schema_version": 1, "modes": {
              "clone": {"enabled": true, "max_processing_seconds": 600, "additional_credits_per_second": 5, "rate_revision": 2},
              "clone_harmony": {"enabled": true, "max_processing_seconds": 120, "additional_credits_per_second": 7, "rate_revision": 9}}})" },
        // One bad entry is dropped; the others stay.
        { R"({"schema_version": 1, "modes": {
              "clone": {"enabled": 1, "max_processing_seconds": 600, "additional_credits_per_second": 5, "rate_revision": 2},
              "clone_doubles": {"enabled": true, "max_processing_seconds": 0, "additional_credits_per_second": 5, "rate_revision": 2},
              "clone_harmony": {"enabled": true, "max_processing_seconds": 2147483647, "additional_credits_per_second": 10000, "rate_revision": 2147483647}}})",
          R"({"schema_version": 1, "modes": {
              "clone_harmony": {"enabled": true, "max_processing_seconds": 2147483647, "additional_credits_per_second": 10000, "rate_revision": 2147483647}}})" },
        { R"({"schema_version": 1, "modes": {
              "clone": {"enabled": false, "max_processing_seconds": 600, "additional_credits_per_second": 5, "rate_revision": 2},
              "clone_doubles": {"enabled": true, "max_processing_seconds": 60, "additional_credits_per_second": 10001, "rate_revision": 2},
              "clone_harmony": {"enabled": true, "max_processing_seconds": 60, "additional_credits_per_second": 5, "rate_revision": 0}}})",
          R"({"schema_version": 1, "modes": {}})" },
        { R"({"schema_version": 1.0, "modes": {"clone": {"enabled": true, "max_processing_seconds": 600, "additional_credits_per_second": 5, "rate_revision": 2}}})",
          R"({"schema_version": 1, "modes": {}})" },
        { R"({"schema_version": "1", "modes": {"clone": {"enabled": true, "max_processing_seconds": 600, "additional_credits_per_second": 5, "rate_revision": 2}}})",
          R"({"schema_version": 1, "modes": {}})" },
        { R"({"schema_version": 1, "modes": []})", R"({"schema_version": 1, "modes": {}})" },
        { "[]", R"({"schema_version": 1, "modes": {}})" },
        { "null", R"({"schema_version": 1, "modes": {}})" },
    };

    for (const auto& c : cases)
        qorm::test::expectNormalises (normaliseProcessingQuality, c);
}

TEST (ProcessingAccess, QualityQuotesAndLimits)
{
    // A kind that cannot have high quality gets a limit of 0, which closes it. Returning the
    // fallback of -1 would leave the request without a limit.
    const auto harmonyStack = json (R"({"harmonyStack": {}, "quality": "hq"})");
    EXPECT_TRUE (qualityModeCapability (accessDocument(), harmonyStack).isVoid());
    EXPECT_FALSE (isQualityQuoteCurrent (accessDocument(), harmonyStack));
    EXPECT_EQ (qualityMaxProcessingSeconds (accessDocument(), harmonyStack, -1), 0);

    // Only the three clone kinds can have high quality, whatever the document says.
    EXPECT_TRUE (qualityModeCapability (accessDocument(), json (R"({"quality": "hq"})")).isVoid());

    // A high-quality quote is current only if its mode matches the kind of the selection and both
    // its surcharge and its revision match the document.
    struct Case { juce::var selection; juce::var document; bool current; const char* what; };
    // The revision stays at 2 while the surcharge goes from 5 to 6, so only the comparison of the
    // surcharge can reject the quote.
    const auto changedRate = withMember (accessDocument(), "processing_quality",
                                         json (R"({"schema_version": 1, "modes": {"clone": {"enabled": true,
                                                   "max_processing_seconds": 600, "additional_credits_per_second": 6, "rate_revision": 2}}})"));
    // The quality name is matched exactly: "HQ" is neither hq nor standard and is refused, while
    // standard passes even without a document. The document's own version must be the integer 1,
    // so 1.0 makes the quote invalid.
    const Case cases[] = {
        { hqClone ("clone", 5, 2), accessDocument(), true, "quote of the rates in force" },
        { hqClone ("clone", 5, 3), accessDocument(), false, "another rate revision" },
        { hqClone ("clone", 5, 2), changedRate, false, "the surcharge changed" },
        { hqClone ("clone_doubles", 5, 2), accessDocument(), false, "quote made for another kind" },
        { withMember (hqClone ("clone", 5, 2), "qualityQuote", juce::var()), accessDocument(), false, "no quote" },
        { withMember (hqClone ("clone", 5, 2), "quality", "HQ"), accessDocument(), false, "unknown quality" },
        { withMember (hqClone ("clone", 5, 2), "quality", "standard"), juce::var(), true, "standard needs no quote" },
        { hqClone ("clone", 5, 2), withMember (accessDocument(), "schema_version", 1.0), false, "document version 1.0" },
        { hqClone ("clone", 5, 2), juce::var(), false, "no document" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isQualityQuoteCurrent (c.document, c.selection), c.current) << c.what;

    const auto clone = hqClone ("clone", 5, 2);
    EXPECT_EQ (oneLine (qualityModeCapability (accessDocument(), clone)),
               R"({"enabled": true, "max_processing_seconds": 600, "additional_credits_per_second": 5, "rate_revision": 2})");

    // A negative fallback acts as no limit from the caller, so -1 gives the document's 600.
    // Otherwise the smaller value wins: 300 stays 300 and 900 becomes 600. A fallback of 0 is a
    // real limit and stays 0.
    struct Limit { int fallback, expected; };
    for (const auto& l : { Limit { -1, 600 }, Limit { 300, 300 }, Limit { 900, 600 }, Limit { 0, 0 } })
        EXPECT_EQ (qualityMaxProcessingSeconds (accessDocument(), clone, l.fallback), l.expected) << l.fallback;

    for (int fallback : { -1, 0, 45 })
        EXPECT_EQ (qualityMaxProcessingSeconds (juce::var(), json ("{}"), fallback), fallback) << "standard keeps the fallback";

    // An unknown quality or a missing document closes the request with 0, where standard would
    // have handed back -1.
    EXPECT_EQ (qualityMaxProcessingSeconds (accessDocument(), withMember (clone, "quality", "HQ"), -1), 0);
    EXPECT_EQ (qualityMaxProcessingSeconds (juce::var(), clone, -1), 0);
}

// Damaged service documents (members dropped, kinds swapped, extreme numbers) give a
// refusal or a default; never a crash, an exception, a half-valid entry or a change
// to the document.
TEST (ProcessingAccess, MutatedDocumentsStaySafe)
{
    // The extreme, infinite and NaN values matter because converting a double to an integer type
    // that cannot hold it is undefined in C++, so a reader has to check the range first. The empty
    // object is shared by all rounds, but it stays empty: the places to mutate are gathered before
    // the first mutation, so it is never among them.
    const juce::var replacements[] = {
        juce::var(), juce::var (true), juce::var ("1"), juce::var (1.0), juce::var (0), juce::var (-1),
        juce::var (std::numeric_limits<juce::int64>::max()), juce::var (std::numeric_limits<juce::int64>::min()),
        juce::var (1.0e308), juce::var (-1.0e308), juce::var (std::numeric_limits<double>::quiet_NaN()),
        juce::var (std::numeric_limits<double>::infinity()), juce::var (juce::Array<juce::var> { 1, 2 }),
        juce::var (new juce::DynamicObject()), juce::var (juce::String::repeatedString ("x", 1000)),
    };

    // The first three ask for high quality: a matching clone quote, a clone selection with a quote
    // for clone_doubles, and a harmony group with its matching quote. The other three have no
    // quality member and so count as standard.
    const juce::var selections[] = {
        hqClone ("clone", 5, 2), hqClone ("clone_doubles", 6, 4),
        json (R"({"clone": {}, "group": {"mode": "harmony"}, "quality": "hq", "qualityQuote": {"mode": "clone_harmony", "additional_credits_per_second": 7, "rate_revision": 9}})"),
        json (R"({"processingMode": "enhance", "sourceCleanup": {"denoise": true, "dereverb": true}})"),
        json (R"({"processingMode": "clean_only", "sourceCleanup": {"dereverb": true}})"),
        json (R"({"sourceCleanup": {"denoise": true}})"),
    };

    // The fixed seed repeats the same mutations in each run, so a failing round can be reproduced.
    juce::Random random (20260601);

    for (int round = 0; round < 2000; ++round)
    {
        // A deep copy is needed. A plain copy of the var would share its objects, and the damage
        // would carry over into later rounds and other tests.
        auto document = cloneJsonValue (accessDocument());

        // Every object of the document with the members it has; each entry keeps its
        // object alive, since an earlier mutation may detach it from the document.
        std::vector<std::pair<juce::var, juce::Identifier>> members;
        // A std::function, because a lambda held in an auto variable could not call itself by
        // name. Each owner and member name is recorded before the member's value is searched, so
        // nested objects can be damaged as well as whole sections.
        std::function<void (const juce::var&)> collect = [&] (const juce::var& v)
        {
            if (auto* o = v.getDynamicObject())
                for (const auto& p : o->getProperties())
                {
                    members.emplace_back (v, p.name);
                    collect (p.value);
                }
        };
        collect (document);

        // Runs one to three times: the counter is lowered before the test, so a start of 3 gives
        // passes at 2, 1 and 0. The same place can be drawn twice, in which case a removed member
        // may come back with a new value.
        for (int mutations = 1 + random.nextInt (3); --mutations >= 0;)
        {
            const auto& [object, key] = members[(size_t) random.nextInt ((int) members.size())];

            // One draw in four removes the member; the others replace its value.
            if (random.nextInt (4) == 0)
                object.getDynamicObject()->removeProperty (key);
            else
                object.getDynamicObject()->setProperty (key, replacements[random.nextInt ((int) std::size (replacements))]);
        }

        // Taken after the damage and before the first reader, so that the comparison at the end of
        // the round shows only what the readers did.
        const auto before = juce::JSON::toString (document);
        // Refers into the document, which is fine because nothing changes it from here on. If the
        // member was removed, this is a void value.
        const auto& cleanup = document["source_cleanup"];

        for (const auto& selection : selections)
        {
            // Either answer is acceptable for a damaged section, so the results are ignored; the
            // calls only have to return normally.
            isSourceCleanupAllowed (cleanup, selection);
            isCleanupSelectionAllowed (cleanup, selection);

            const auto rate = cleanupRateFor (cleanup, selection);
            // A void rate is a valid outcome. An object must be complete, with both members inside
            // the ranges that the service may use.
            if (rate.isObject())
            {
                EXPECT_TRUE (isIntegerInRange (rate["credits_per_second"], 0, 10000));
                EXPECT_TRUE (isIntegerInRange (rate["revision"], 1, 2147483647));
            }

            isQualityQuoteCurrent (document, selection);

            // High quality is limited or closed (0); standard keeps the fallback.
            const auto limit = qualityMaxProcessingSeconds (document, selection, -1);
            // For the high-quality selections the limit must be 0 or more even when the document
            // is unusable; for the rest the -1 passed in must come back.
            EXPECT_EQ (limit >= 0, selection["quality"].toString() == "hq");

            const auto capability = qualityModeCapability (document, selection);
            if (capability.isObject())
            {
                EXPECT_GE ((int) capability["max_processing_seconds"], 1);
            }
        }

        const auto quality = normaliseProcessingQuality (document["processing_quality"]);
        // An assertion that ends the test, because the next line uses the object pointer without
        // checking it.
        ASSERT_TRUE (isJsonObject (quality["modes"]));
        // At most clone, clone_doubles and clone_harmony can remain.
        EXPECT_LE (quality["modes"].getDynamicObject()->getProperties().size(), 3);
        EXPECT_EQ (oneLine (normaliseProcessingQuality (quality)), oneLine (quality)) << "the normal form is stable";
        EXPECT_EQ (juce::JSON::toString (document), before) << "readers leave the document alone";
    }
}
