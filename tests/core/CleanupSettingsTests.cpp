/*
 * Checks how cleanup settings are brought to one standard form and how identity strings are built
 * from it. The first two tests run tables through the two normalisers, whose refusals are listed
 * as null. The later ones take whole selections: one writes the source cleanup together with its
 * mode and quote, the other turns selections into text to compare. Identities rest on the
 * normalised values, so a change to a normaliser's defaults can alter them too.
 */
#include "core/CleanupSettings.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;
using qorm::test::json;
using qorm::test::oneLine;

TEST (CleanupSettings, SourceCleanupNormalisation)
{
    // Parsing is strict here: an unknown member such as strength refuses the whole object, and 1
    // or null does not stand in for a boolean. A missing flag becomes false, so even an empty
    // object is valid.
    const qorm::test::NormaliserCase cases[] = {
        { "{}", R"({"denoise": false, "dereverb": false})" },
        { R"({"denoise": true})", R"({"denoise": true, "dereverb": false})" },
        { R"({"dereverb": true, "denoise": false})", R"({"denoise": false, "dereverb": true})" },
        { R"({"denoise": 1})", "null" },
        { R"({"denoise": null})", "null" },
        { R"({"dereverb": "true"})", "null" },
        { R"({"denoise": true, "strength": 2})", "null" },
        { "true", "null" },
        { R"("denoise")", "null" },
        { "[]", "null" },
    };

    for (const auto& c : cases)
    {
        qorm::test::expectNormalises (normaliseSourceCleanup, c);
        const auto n = normaliseSourceCleanup (json (c.input));
        // The expected answer is worked out from the normaliser, so the two functions must agree:
        // a refused object has no cleanup, and neither has a valid one with both flags false.
        EXPECT_EQ (hasSourceCleanup (json (c.input)), n.isObject() && ((bool) n["denoise"] || (bool) n["dereverb"])) << c.input;
    }

    // Fixed answers, which do not move with the normaliser as the loop's do.
    EXPECT_FALSE (hasSourceCleanup (json ("{}")));
    EXPECT_TRUE (hasSourceCleanup (json (R"({"denoise": true})")));
}

TEST (CleanupSettings, BreathCleanupNormalisation)
{
    // A numeric breath_reduction_db of at most 48 is required, so the text "12" is refused. For
    // deess_db, the spellings 0, "0", null and "off" come out as 0, and the other values tried are
    // refused. Unlike in source cleanup, an unknown member is dropped without refusing the rest.
    const qorm::test::NormaliserCase cases[] = {
        { R"({"breath_reduction_db": 12})", R"({"breath_reduction_db": 12, "deess_db": 0, "breath_detector": "heuristic"})" },
        { R"({"breath_detector": "respiro", "deess_db": "0", "breath_reduction_db": 48, "x": 1})",
          R"({"breath_reduction_db": 48, "deess_db": 0, "breath_detector": "respiro"})" },
        { R"({"breath_reduction_db": 0.5, "deess_db": 0.0})", R"({"breath_reduction_db": 0.5, "deess_db": 0, "breath_detector": "heuristic"})" },
        { R"({"breath_reduction_db": 6, "deess_db": null})", R"({"breath_reduction_db": 6, "deess_db": 0, "breath_detector": "heuristic"})" },
        { R"({"breath_reduction_db": 6, "deess_db": "off"})", R"({"breath_reduction_db": 6, "deess_db": 0, "breath_detector": "heuristic"})" },
        { R"({"breath_reduction_db": 48.5})", "null" },
        { R"({"breath_reduction_db": -1})", "null" },
        { R"({"breath_reduction_db": "12"})", "null" },
        { R"({"deess_db": 0})", "null" },
        { R"({"breath_reduction_db": 6, "deess_db": 3})", "null" },
        { R"({"breath_reduction_db": 6, "deess_db": true})", "null" },
        { R"({"breath_reduction_db": 6, "deess_db": "2"})", "null" },
        { R"({"breath_reduction_db": 6, "breath_detector": "Heuristic"})", "null" },
        { R"({"breath_reduction_db": 6, "breath_detector": null})", "null" },
        { "12", "null" },
    };

    for (const auto& c : cases)
        qorm::test::expectNormalises (normaliseCleanupSettings, c);

    // JSON text has no number for infinity, so the object is built directly.
    EXPECT_TRUE (normaliseCleanupSettings (qorm::test::objectWith ("breath_reduction_db", std::numeric_limits<double>::infinity())).isVoid());
}

TEST (CleanupSettings, WritingTheSourceCleanupPartOfASelection)
{
    struct Case { const char* selection; const char* written; };
    // The three members are written even when their value is null. The same quote, 3 credits at
    // revision 2, is kept in the second row but cleared in the first, which has no processingMode.
    const Case cases[] = {
        { R"({"sourceCleanup": {"denoise": true}, "recordedVocalQuote": {"credits_per_second": 3, "revision": 2}})",
          R"({"sourceCleanup": {"denoise": true, "dereverb": false}, "processingMode": null, "recordedVocalQuote": null})" },
        { R"({"processingMode": "clean_only", "sourceCleanup": {"denoise": 1}, "recordedVocalQuote": {"revision": 2, "credits_per_second": 3}})",
          R"({"sourceCleanup": null, "processingMode": "clean_only", "recordedVocalQuote": {"credits_per_second": 3, "revision": 2}})" },
        { R"({"processingMode": "enhance", "recordedVocalQuote": {"credits_per_second": 3.5, "revision": 2}})",
          R"({"sourceCleanup": null, "processingMode": "enhance", "recordedVocalQuote": null})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.selection);
        auto target = json (R"({"other": 1})");
        writeSourceCleanupSelection (*target.getDynamicObject(), json (c.selection));
        // Taking out the starting member leaves just what the call wrote, so an unexpected extra
        // member would fail the comparison.
        target.getDynamicObject()->removeProperty ("other");
        EXPECT_EQ (oneLine (target), oneLine (json (c.written)));

        // Into itself: the selection is read before it is overwritten.
        auto self = json (c.selection);
        // Both arguments reach one object, because a juce::var refers to its object and does not
        // copy it.
        writeSourceCleanupSelection (*self.getDynamicObject(), self);
        EXPECT_EQ (oneLine (self["recordedVocalQuote"]), oneLine (json (c.written)["recordedVocalQuote"]));
    }
}

TEST (CleanupSettings, Identities)
{
    struct Case { const char* selection; juce::String identity; };
    // An identity is the mode, a colon and the JSON text of the normalised cleanup. The mode falls
    // back to "process", and nothing follows the colon when the cleanup is refused or has both
    // flags off.
    const Case cases[] = {
        { "{}", "process:" },
        { R"({"sourceCleanup": {"denoise": true, "strength": 2}})", "process:" },
        { R"({"sourceCleanup": {"denoise": false}})", "process:" },
        { R"({"processingMode": "enhance"})", "enhance:" },
        { R"({"processingMode": "clean_only", "sourceCleanup": {"denoise": true}})",
          "clean_only:" + juce::JSON::toString (json (R"({"denoise": true, "dereverb": false})")) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (selectionSourceCleanupIdentity (json (c.selection)), c.identity) << c.selection;

    EXPECT_EQ (sourceCleanupIdentity (json (R"({"dereverb": true})"), "enhance"),
               "enhance:" + juce::JSON::toString (json (R"({"denoise": false, "dereverb": true})")));

    // Two selections that normalise alike share an identity; a real difference shows.
    const auto stack = R"("harmonyStack": {"scale": "Amin", "width": 0.5, "parts": [{"interval": 3, "takes": 1}]})";
    // This selection names a voice and the next does not, yet their identities must match, so the
    // voice plays no part in them.
    const auto a = json (juce::String ("{") + stack + R"(, "cleanup": {"breath_reduction_db": 6}, "voice": "x"})");
    const auto b = json (juce::String ("{") + stack + R"(, "cleanup": {"breath_reduction_db": 6, "deess_db": "0", "breath_detector": "heuristic"},
                                                          "sourceCleanup": {}})");
    const auto c = json (juce::String ("{") + stack + R"(, "cleanup": {"breath_reduction_db": 7}})");
    EXPECT_EQ (harmonyStackCleanupIdentity (a), harmonyStackCleanupIdentity (b));
    EXPECT_NE (harmonyStackCleanupIdentity (a), harmonyStackCleanupIdentity (c));

    const auto invalid = json (R"({"harmonyStack": {"scale": "Hmin"}, "cleanup": 3})");
    // The identity is itself JSON text, so parsing and rewriting it compares content without
    // depending on layout. Parts that fail to normalise stay in as null.
    EXPECT_EQ (oneLine (json (harmonyStackCleanupIdentity (invalid))),
               oneLine (json (R"({"harmonyStack": null, "cleanup": null, "sourceCleanupIdentity": "process:"})")));
}
