/*
 * Checks how a user's selection, a JSON object of voice, clone, group, choir and similar settings,
 * becomes the body of a job request or is refused with a void value. Most cases are rows of text:
 * parse splices named fixtures into a row and turns it into a var, and the test compares the built
 * body with the expected one as printed text. Later tests cover what a table row cannot show well:
 * the intermediate copy with its leftover keys, independence from the selection, a value JSON has
 * no text for, the access token added for sending, and lenient number reading.
 */
#include "core/JobRequestBody.h"
#include "core/JsonValues.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace qorm;
using qorm::test::json;
using qorm::test::oneLine;

namespace
{
// Valid nested settings, spliced into the selections below by name.
const std::pair<const char*, const char*> fixtures[] = {
    { "$REF", R"({"id": "123e4567-e89b-12d3-a456-426614174000", "name": "Take 1", "duration": 5})" },
    { "$BADREF", R"({"id": "00000000-0000-0000-0000-000000000000", "name": "Take 1", "duration": 5})" },
    { "$DOUBLES", R"({"mode": "doubles", "count": 2, "takes_per_singer": 1, "seed": 7, "timing_ms": 10, "pitch_cents": 5,
                      "breath_reduction_db": 0, "deess_db": 0, "rate_revision": 3, "performance_version": 2})" },
    { "$UNPRICEDDOUBLES", R"({"mode": "doubles", "count": 2, "takes_per_singer": 1, "seed": 7, "timing_ms": 10,
                              "pitch_cents": 5, "breath_reduction_db": 0, "deess_db": 0})" },
    { "$HARMONYGROUP", R"({"mode": "harmony", "count": 3, "takes_per_singer": 1, "seed": 1, "timing_ms": 0, "pitch_cents": 0,
                           "breath_reduction_db": 0, "deess_db": 0, "rate_revision": 3, "performance_version": 2})" },
    { "$CHOIRGROUP", R"({"mode": "choir", "count": 2, "takes_per_singer": 1, "seed": 1, "timing_ms": 0, "pitch_cents": 0,
                         "breath_reduction_db": 0, "deess_db": 0})" },
    { "$STACK", R"({"scale": "Amin", "parts": [{"interval": 3, "takes": 2}, {"interval": -5, "takes": 1}], "width": 0.5})" },
    { "$CHOIR", R"({"ensemble": "mixed", "width": 0.5, "seed": 9, "preset": "studio", "octaves": "spread",
                    "voices": [{"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 0},
                               {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": 3}],
                    "performance": {"timing_spread_ms": 10, "pitch_spread_cents": 5, "dynamics_db": 1}})" },
    { "$CLEANUP", R"({"breath_reduction_db": 12})" },
    { "$QUOTE", R"({"credits_per_second": 5, "revision": 4})" },
    // What the normalisers make of them, as the operations carry them.
    { "$NGROUP", R"({"mode": "doubles", "count": 2, "takes_per_singer": 1, "seed": 7, "timing_ms": 10, "pitch_cents": 5,
                     "breath_reduction_db": 0, "deess_db": 0, "breath_detector": "heuristic", "rate_revision": 3,
                     "performance_version": 2})" },
    { "$NHARMONYGROUP", R"({"mode": "harmony", "count": 3, "takes_per_singer": 1, "seed": 1, "timing_ms": 0, "pitch_cents": 0,
                            "breath_reduction_db": 0, "deess_db": 0, "breath_detector": "heuristic", "rate_revision": 3,
                            "performance_version": 2})" },
    { "$NCHOIRGROUP", R"({"mode": "choir", "count": 2, "takes_per_singer": 1, "seed": 1, "timing_ms": 0, "pitch_cents": 0,
                          "breath_reduction_db": 0, "deess_db": 0, "breath_detector": "heuristic"})" },
    { "$NSTACKKEYS", R"("scale": "Amin", "parts": [{"interval": 3, "takes": 2, "voice": null}, {"interval": -5, "takes": 1, "voice": null}], "width": 0.5)" },
    { "$NVOICES", R"("voices": [{"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 0, "microphone": null},
                                {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": 3, "microphone": null}])" },
    { "$NCLEANUP", R"({"breath_reduction_db": 12, "deess_db": 0, "breath_detector": "heuristic"})" },
    { "$CLONEOP", R"({"type": "clone", "reference_id": "123e4567-e89b-12d3-a456-426614174000", "rate_revision": 8, "threshold_db": -50.0})" },
};

// Replaces every "$NAME" by its fixture, recursively.
std::string expand (const std::string& text)
{
    // Copies the text and swaps each "$NAME" for its fixture. In "[$CLONEOP]" the bracket is
    // copied, "$CLONEOP" is looked up, and copying resumes at "]". The result is plain text, so a
    // fixture may stand for a whole object or, like $NSTACKKEYS, for a few members inside one.
    std::string out;
    // The loop has no step of its own: i moves by one for a plain character and by the whole token
    // for a name.
    for (size_t i = 0; i < text.size();)
    {
        if (text[i] != '$')
        {
            out += text[i++];
            continue;
        }
        // The name runs over as many capitals as follow, so "$CHOIRGROUP" is not read as "$CHOIR"
        // with "GROUP" left behind. A fixture name must therefore be capitals only, and the text
        // after it must not begin with one.
        auto end = i + 1;
        // The cast is needed because std::isupper is undefined for a negative char, which a
        // non-ASCII byte can be.
        while (end < text.size() && std::isupper ((unsigned char) text[end]))
            ++end;
        // The name keeps its "$", as the keys of the fixture table do.
        const auto name = text.substr (i, end - i);
        // Comparing the std::string with f.first compares characters, not pointers. On an array
        // the search returns a plain pointer, equal to std::end when nothing matches.
        const auto* found = std::find_if (std::begin (fixtures), std::end (fixtures),
                                          [&name] (auto& f) { return name == f.first; });
        // A misspelt name stops the test here. Left in the text, it would make invalid JSON and
        // hide the real cause.
        if (found == std::end (fixtures))
            throw std::runtime_error ("no fixture " + name);
        // A fixture may name other fixtures, but never itself, directly or through another, or the
        // recursion would not end.
        out += expand (found->second);
        i = end;
    }
    return out;
}

// Both sides of a comparison are read this way, so selections and expected bodies can use the same
// fixture names.
juce::var parse (const std::string& text)
{
    // The expanded string is a temporary that lives until the end of this expression, so its
    // characters remain valid while json reads them.
    return json (expand (text).c_str());
}

// Wraps the given members in a voice conversion operation. The text passed in needs at least one
// member, because the opening already ends with a comma. Callers write out all the members, so
// defaults such as a null microphone stay visible in each row.
std::string vc (const char* rest)
{
    return std::string (R"({"type": "voice_conversion", )") + rest + "}";
}

// One row of the table. Both texts stay unparsed until the test runs, so an unknown fixture name
// shows up in the test rather than while the table is being built.
struct BodyCase
{
    // Shown with a failure, so it should tell the row apart from its neighbours.
    const char* what;
    // JSON text that may contain "$NAME" fixtures.
    std::string selection;
    std::string expected;   // "null": refused
};

// The members of a valid clone selection without the braces, so a row can add its own members
// before closing the object. With nothing else added, it leads to $CLONEOP: the text "-50" becomes
// the number -50.0. It has to be defined before the table, which uses it while being initialised.
const std::string cloneBase = R"("clone": $REF, "clone_rate_revision": 8, "voice": "V", "db": "-50")";

// Operations are listed in processing order: source cleanup first, then the group, the clone, and
// the doubles or stack made from it. Without "db" the threshold is 0.0 for a voice conversion but
// -50.0 for clones and ensembles. A key is cut to a whole number for a voice conversion ("2.7"
// gives 2), while a clone refuses 2.5 and leaves out a transpose of 0. Where a rule has a limit,
// rows sit on both sides of it, such as timing 50 and 50.01, or timing texts of 64 and 65
// characters.
const BodyCase bodyCases[] = {
    // refusals of the whole value
    { "a number", "5", "null" },
    { "a list", "[]", "null" },
    { "the empty object reaches the voice conversion with no label", "{}", "null" },

    // voice conversion and its label
    { "voice only", R"({"voice": "V"})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": null, "transpose": 0, "threshold_db": 0.0)") + "]}" },
    { "db and key as text", R"({"voice": "V", "db": "-50", "key": "-3"})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": null, "transpose": -3, "threshold_db": -50.0)") + "]}" },
    { "key 2.7 reads 2", R"({"voice": "V", "key": "2.7"})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": null, "transpose": 2, "threshold_db": 0.0)") + "]}" },
    { "microphone", R"({"voice": "V - M"})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": "M", "transpose": 0, "threshold_db": 0.0)") + "]}" },
    { "harmony part", R"j({"voice": "V - (Dmaj +4)"})j",
      R"({"operations": [{"type": "harmony", "scale": "Dmaj", "interval": 4}, )"
          + vc (R"("voice": "V", "microphone": null, "transpose": 0, "threshold_db": 0.0)") + "]}" },
    { "microphone and harmony part", R"j({"voice": " V  - M -  (Amin\t-3) "})j",
      R"({"operations": [{"type": "harmony", "scale": "Amin", "interval": -3}, )"
          + vc (R"("voice": "V", "microphone": "M", "transpose": 0, "threshold_db": 0.0)") + "]}" },
    { "a second piece without a parenthesis is the microphone", R"({"voice": "V - Dmaj 4"})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": "Dmaj 4", "transpose": 0, "threshold_db": 0.0)") + "]}" },
    { "an empty second piece is an empty microphone", R"({"voice": "V - "})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": "", "transpose": 0, "threshold_db": 0.0)") + "]}" },
    { "breath cleanup", R"({"voice": "V", "cleanup": $CLEANUP})",
      R"({"operations": [{"type": "cleanup", "settings": $NCLEANUP}, )"
          + vc (R"("voice": "V", "microphone": null, "transpose": 0, "threshold_db": 0.0)") + "]}" },
    { "a piece after the harmony part", R"j({"voice": "V - (Dmaj 4) - M"})j", "null" },
    { "three-digit interval", R"j({"voice": "V - (Dmaj 100)"})j", "null" },
    { "one token", R"j({"voice": "V - (Dmaj)"})j", "null" },
    { "three tokens", R"j({"voice": "V - (D maj 4)"})j", "null" },
    { "four pieces", R"({"voice": "A - B - C - D"})", "null" },
    { "third piece without parentheses", R"({"voice": "V - M - Dmaj 4"})", "null" },
    { "empty voice name", R"({"voice": " - M"})", "null" },
    { "a group in a voice conversion", R"({"voice": "V", "group": {"mode": "choir"}})", "null" },
    { "breath cleanup with a harmony part", R"j({"voice": "V - (Dmaj 4)", "cleanup": $CLEANUP})j", "null" },
    { "invalid breath cleanup", R"({"voice": "V", "cleanup": {"breath_reduction_db": 49}})", "null" },

    // timing
    { "timing text 7.5", R"({"voice": "V", "timing": "7.5"})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": null, "transpose": 0, "threshold_db": 0.0)") + R"(], "timing": 7.5})" },
    { "timing text 1e1", R"({"voice": "V", "timing": "1e1"})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": null, "transpose": 0, "threshold_db": 0.0)") + R"(], "timing": 10.0})" },
    { "timing text with blanks, 64 characters", R"({"voice": "V", "timing": ")" + std::string (63, ' ') + R"(5"})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": null, "transpose": 0, "threshold_db": 0.0)") + R"(], "timing": 5.0})" },
    { "timing 50 kept as given", R"({"voice": "V", "timing": 50})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": null, "transpose": 0, "threshold_db": 0.0)") + R"(], "timing": 50})" },
    { "timing 50.01", R"({"voice": "V", "timing": 50.01})", "null" },
    { "timing -0.1", R"({"voice": "V", "timing": -0.1})", "null" },
    { "timing text 1e", R"({"voice": "V", "timing": "1e"})", "null" },
    { "timing text 0x10", R"({"voice": "V", "timing": "0x10"})", "null" },
    { "timing text empty", R"({"voice": "V", "timing": "  "})", "null" },
    { "timing true", R"({"voice": "V", "timing": true})", "null" },
    { "timing object", R"({"voice": "V", "timing": {}})", "null" },
    { "timing text of 65 characters", R"({"voice": "V", "timing": ")" + std::string (64, ' ') + R"(5"})", "null" },

    // processing mode and the cleanup cases
    { "mode Enhance", R"({"voice": "V", "processingMode": "Enhance"})", "null" },
    { "mode 1", R"({"voice": "V", "processingMode": 1})", "null" },
    { "empty mode", R"({"voice": "V", "processingMode": ""})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": null, "transpose": 0, "threshold_db": 0.0)") + "]}" },
    { "enhance", R"({"processingMode": "enhance", "recordedVocalQuote": $QUOTE, "voice": "", "db": "-50"})",
      R"({"operations": [{"type": "vocal_enhance", "rate_revision": 4}]})" },
    { "enhance with denoise", R"({"processingMode": "enhance", "recordedVocalQuote": $QUOTE, "sourceCleanup": {"denoise": true}})",
      R"({"operations": [{"type": "source_cleanup", "settings": {"denoise": true, "dereverb": false}},
                         {"type": "vocal_enhance", "rate_revision": 4}]})" },
    { "enhance with key 2", R"({"processingMode": "enhance", "recordedVocalQuote": $QUOTE, "key": "2"})", "null" },
    { "enhance with timing 5", R"({"processingMode": "enhance", "recordedVocalQuote": $QUOTE, "timing": 5})", "null" },
    { "enhance with a choir", R"({"processingMode": "enhance", "recordedVocalQuote": $QUOTE, "choir": $CHOIR})", "null" },
    { "enhance without a quote", R"({"processingMode": "enhance"})", "null" },
    { "clean only", R"({"processingMode": "clean_only", "recordedVocalQuote": $QUOTE, "sourceCleanup": {"dereverb": true}})",
      R"({"operations": [{"type": "source_cleanup", "settings": {"denoise": false, "dereverb": true}, "rate_revision": 4}]})" },
    { "clean only without flags", R"({"processingMode": "clean_only", "recordedVocalQuote": $QUOTE, "sourceCleanup": {}})", "null" },
    { "clean only without a quote", R"({"processingMode": "clean_only", "sourceCleanup": {"denoise": true}})", "null" },
    { "source cleanup before a voice conversion", R"({"voice": "V", "sourceCleanup": {"denoise": true}})",
      R"({"operations": [{"type": "source_cleanup", "settings": {"denoise": true, "dereverb": false}}, )"
          + vc (R"("voice": "V", "microphone": null, "transpose": 0, "threshold_db": 0.0)") + "]}" },
    { "invalid source cleanup", R"({"voice": "V", "sourceCleanup": {"denoise": 1}})", "null" },
    { "source cleanup that is not an object", R"({"voice": "V", "sourceCleanup": "denoise"})", "null" },

    // clone
    { "plain clone", "{" + cloneBase + R"(, "key": "0"})", R"({"operations": [$CLONEOP]})" },
    { "clone without db", R"({"clone": $REF, "clone_rate_revision": 8, "voice": "V"})", R"({"operations": [$CLONEOP]})" },
    { "clone key 3", "{" + cloneBase + R"(, "key": 3})",
      R"({"operations": [{"type": "clone", "reference_id": "123e4567-e89b-12d3-a456-426614174000", "rate_revision": 8,
                         "threshold_db": -50.0, "transpose": 3}]})" },
    { "clone key +3.0", "{" + cloneBase + R"(, "key": "+3.0"})",
      R"({"operations": [{"type": "clone", "reference_id": "123e4567-e89b-12d3-a456-426614174000", "rate_revision": 8,
                         "threshold_db": -50.0, "transpose": 3}]})" },
    { "clone rate revision 0", R"({"clone": $REF, "clone_rate_revision": 0, "voice": "V"})", "null" },
    { "clone rate revision as text", R"({"clone": $REF, "clone_rate_revision": "8", "voice": "V"})", "null" },
    { "clone key 2.5", "{" + cloneBase + R"(, "key": 2.5})", "null" },
    { "clone key 25", "{" + cloneBase + R"(, "key": 25})", "null" },
    { "clone key 3e0", "{" + cloneBase + R"(, "key": "3e0"})", "null" },
    { "clone key empty", "{" + cloneBase + R"(, "key": ""})", "null" },
    { "clone key true", "{" + cloneBase + R"(, "key": true})", "null" },
    { "clone with timing 5", "{" + cloneBase + R"(, "timing": 5})", "null" },
    { "clone with breath cleanup", "{" + cloneBase + R"(, "cleanup": $CLEANUP})", "null" },
    { "clone with a choir", "{" + cloneBase + R"(, "choir": $CHOIR})", "null" },
    { "clone of an invalid reference", R"({"clone": $BADREF, "clone_rate_revision": 8, "voice": "V"})", "null" },
    { "clone with doubles", "{" + cloneBase + R"(, "group": $DOUBLES})",
      R"({"operations": [{"type": "group", "settings": $NGROUP}, $CLONEOP, {"type": "doubles", "threshold_db": -50.0}]})" },
    { "source cleanup goes ahead of the whole ensemble", "{" + cloneBase + R"(, "group": $DOUBLES, "sourceCleanup": {"dereverb": true}})",
      R"({"operations": [{"type": "source_cleanup", "settings": {"denoise": false, "dereverb": true}},
                         {"type": "group", "settings": $NGROUP}, $CLONEOP, {"type": "doubles", "threshold_db": -50.0}]})" },
    { "clone with an unpriced doubles group", "{" + cloneBase + R"(, "group": $UNPRICEDDOUBLES})", "null" },
    { "clone with a harmony stack", "{" + cloneBase + R"(, "group": $HARMONYGROUP, "harmonyStack": $STACK})",
      R"({"operations": [{"type": "group", "settings": $NHARMONYGROUP}, $CLONEOP,
                         {$NSTACKKEYS, "type": "harmony_stack", "threshold_db": -50.0}]})" },
    { "clone with a choir group has no takes", "{" + cloneBase + R"(, "group": $CHOIRGROUP})", "null" },
    { "clone with a harmony stack and no group", "{" + cloneBase + R"(, "harmonyStack": $STACK})", "null" },

    // ensembles without a clone
    { "doubles", R"({"voice": "V", "db": "-40", "group": $DOUBLES})",
      R"({"operations": [{"type": "group", "settings": $NGROUP}, {"type": "doubles", "threshold_db": -40.0}]})" },
    { "doubles without db", R"({"voice": "V", "group": $UNPRICEDDOUBLES})",
      R"({"operations": [{"type": "group", "settings": {"mode": "doubles", "count": 2, "takes_per_singer": 1, "seed": 7,
                          "timing_ms": 10, "pitch_cents": 5, "breath_reduction_db": 0, "deess_db": 0,
                          "breath_detector": "heuristic"}}, {"type": "doubles", "threshold_db": -50.0}]})" },
    { "invalid group", R"({"voice": "V", "group": {"mode": "doubles"}})", "null" },
    { "harmony stack", R"({"voice": "V", "group": $HARMONYGROUP, "harmonyStack": $STACK})",
      R"({"operations": [{"type": "group", "settings": $NHARMONYGROUP}, {$NSTACKKEYS, "type": "harmony_stack", "threshold_db": -50.0}]})" },
    { "harmony stack with a doubles group", R"({"voice": "V", "group": $DOUBLES, "harmonyStack": $STACK})", "null" },
    { "harmony stack without a group", R"({"voice": "V", "harmonyStack": $STACK})", "null" },
    { "invalid harmony stack", R"({"voice": "V", "group": $HARMONYGROUP, "harmonyStack": {"scale": "Hmaj"}})", "null" },
    { "choir alone keeps its performance", R"({"voice": "V", "choir": $CHOIR})",
      R"({"operations": [{"ensemble": "mixed", "width": 0.5, "seed": 9, $NVOICES,
                         "performance": {"timing_spread_ms": 10, "pitch_spread_cents": 5, "dynamics_db": 1},
                         "type": "choir", "threshold_db": -50.0}]})" },
    { "choir with a group", R"({"voice": "V", "db": "-50", "choir": $CHOIR, "group": $CHOIRGROUP})",
      R"({"operations": [{"type": "group", "settings": $NCHOIRGROUP},
                         {"ensemble": "mixed", "width": 0.5, "seed": 9, $NVOICES, "type": "choir", "threshold_db": -50.0}]})" },
    { "invalid choir", R"({"voice": "V", "choir": {"ensemble": "mixed"}})", "null" },

    // quality
    { "high-quality clone", "{" + cloneBase + R"(, "quality": "hq",
          "qualityQuote": {"mode": "clone", "additional_credits_per_second": 2, "rate_revision": 6}})",
      R"({"operations": [$CLONEOP], "quality": "hq", "quality_rate_revision": 6})" },
    { "standard quality adds nothing", "{" + cloneBase + R"(, "quality": "standard"})", R"({"operations": [$CLONEOP]})" },
    { "high quality on a voice conversion", R"({"voice": "V", "quality": "hq",
          "qualityQuote": {"mode": "voice_conversion", "additional_credits_per_second": 2, "rate_revision": 6}})", "null" },
    { "quote of another kind", "{" + cloneBase + R"(, "quality": "hq",
          "qualityQuote": {"mode": "clone_doubles", "additional_credits_per_second": 2, "rate_revision": 6}})", "null" },
    { "high quality without a quote", "{" + cloneBase + R"(, "quality": "hq"})", "null" },
    { "quality HQ", "{" + cloneBase + R"(, "quality": "HQ",
          "qualityQuote": {"mode": "clone", "additional_credits_per_second": 2, "rate_revision": 6}})", "null" },

    // request fields
    { "request fields in body order", R"({"client_context": {"clip_id": "c"}, "daw": "Live", "os": null, "timing": 0,
          "plugin_version": "2.0.3", "access_token": "t", "username": "u", "voice": "V", "modelReference": {"id": 1, "revision": 1}})",
      R"({"operations": [)" + vc (R"("voice": "V", "microphone": null, "transpose": 0, "threshold_db": 0.0)")
          + R"(], "username": "u", "access_token": "t", "plugin_version": "2.0.3", "os": null, "daw": "Live", "timing": 0,
              "client_context": {"clip_id": "c"}})" },
};
} // namespace

// The voice label is split at " - " and its pieces are trimmed. " V  - M -  (Amin\t-3) " gives
// voice V, microphone M and a harmony operation with scale Amin and interval -3, placed ahead of
// the conversion. "V" alone gives a null microphone, but "V - " gives an empty one. A choir loses
// its "performance" when a group comes with it and keeps it when alone. Doubles without a rate
// revision and performance version are accepted for a plain voice but refused for a clone.
TEST (JobRequestBody, SelectionsBecomeBodiesOrAreRefused)
{
    for (const auto& c : bodyCases)
    {
        // Adds the row's label to failures in this pass of the loop, including those from the
        // assertion below.
        SCOPED_TRACE (c.what);
        const auto selection = parse (c.selection);
        const auto expected = parse (c.expected);
        // Without this check, a typing error in the expected text could parse to nothing, look
        // like a refusal and let the row pass for the wrong reason. Only the literal text "null"
        // may stand for a refusal. A failure here leaves the whole test, so the rows after it do
        // not run.
        ASSERT_TRUE (c.expected == "null" || isJsonObject (expected)) << "fixture text does not parse";
        // Taken as text because a juce::var shares its object by reference: a const var does not
        // stop the called code from changing the members, and a second var would change along with
        // the first.
        const auto before = oneLine (selection);
        // The printed forms are compared because JUCE treats two object vars as equal only when
        // they hold the same object. Member order counts as well: the request-fields row lists its
        // fields in a mixed order and expects username, access_token, plugin_version, os, daw,
        // timing, then client_context.
        EXPECT_EQ (oneLine (buildJobRequest (selection)), oneLine (expected));
        // Checked for refused selections too, so a refusal must not leave a half-changed selection
        // behind.
        EXPECT_EQ (oneLine (selection), before) << "the selection is left alone";
    }
}

TEST (JobRequestBody, OperationsCopyDropsTheConsumedKeys)
{
    // Keys that went into an operation disappear: voice, key, db, modelReference and cleanup.
    // "choir" and "clone" are not objects here, so they do not choose another kind of job and are
    // left over like "extra". The clone rate revision stays for the same reason, as no clone used
    // it.
    const auto conversion = buildJobOperations (parse (R"({"voice": "V", "key": "1", "db": "-50", "modelReference": {"id": 1, "revision": 1},
        "cleanup": $CLEANUP, "clone_rate_revision": 3, "choir": "x", "clone": 5, "username": "u", "extra": [1]})"));
    // The leftover keys keep their order and "operations" follows them. Key "1" has become
    // transpose 1 and db "-50" the threshold -50.0.
    EXPECT_EQ (oneLine (conversion), oneLine (parse (R"({"clone_rate_revision": 3, "choir": "x", "clone": 5, "username": "u", "extra": [1],
        "operations": [{"type": "cleanup", "settings": $NCLEANUP}, )"
        + vc (R"("voice": "V", "microphone": null, "transpose": 1, "threshold_db": -50.0)") + "]}")));

    // With a real clone, its reference and rate revision are consumed, along with the voice, db
    // and group. A timing of 0 is accepted and stays in the copy, while the table shows a clone
    // with timing 5 refused.
    const auto clone = buildJobOperations (parse ("{" + cloneBase + R"(, "group": $DOUBLES, "os": "Linux", "timing": 0})"));
    EXPECT_EQ (oneLine (clone), oneLine (parse (R"({"os": "Linux", "timing": 0,
        "operations": [{"type": "group", "settings": $NGROUP}, $CLONEOP, {"type": "doubles", "threshold_db": -50.0}]})")));
}

// The table compares text and would not notice a body that points at the selection's own nested
// objects. Writing to the body afterwards does.
TEST (JobRequestBody, BodySharesNothingWithTheSelection)
{
    const auto selection = parse (R"({"voice": "V", "client_context": {"clip_id": "c"}})");
    auto body = buildJobRequest (selection);
    // getDynamicObject returns the object that the var refers to, not a copy, so this write would
    // show up in the selection if both held the same client_context.
    body["client_context"].getDynamicObject()->setProperty ("clip_id", "changed");
    EXPECT_EQ (selection["client_context"]["clip_id"].toString(), "c");
}

// Built by hand because undefined is a state of juce::var that JSON text cannot express, so parse
// could not produce it.
TEST (JobRequestBody, AMemberJsonCannotCarryIsRefused)
{
    // The raw pointer has no owner until it is wrapped in a juce::var below. From then on its
    // reference count frees it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("voice", "V");
    object->setProperty ("extra", juce::var::undefined());
    // The voice alone would give a valid body, as the first voice row shows, so the extra member
    // is what causes the refusal even though no operation uses it.
    EXPECT_TRUE (buildJobRequest (juce::var (object)).isVoid());
}

TEST (JobRequestBody, TheAccessTokenJoinsTheBodyOnlyWhenItIsSent)
{
    // The selection holds no token; the caller hands it over separately at the moment of sending.
    const auto without = parse (R"({"voice": "V", "os": "Linux", "username": "u"})");
    // The token goes between username and os, its usual place in the body, rather than at the end.
    EXPECT_EQ (oneLine (buildJobRequestForSending (without, "secret")),
               oneLine (parse (R"({"operations": [)" + vc (R"("voice": "V", "microphone": null, "transpose": 0, "threshold_db": 0.0)")
                               + R"(], "username": "u", "access_token": "secret", "os": "Linux"})")));
    // Building without sending must leave the member out altogether, not add it as null or empty.
    EXPECT_FALSE (buildJobRequest (without).hasProperty ("access_token"));

    // The token passed in wins over one already in the selection, so an old one is not sent.
    const auto stale = parse (R"({"voice": "V", "access_token": "old"})");
    EXPECT_EQ (buildJobRequestForSending (stale, "new")["access_token"].toString(), "new");
    // An empty voice name is refused, and the result stays void instead of becoming an object that
    // holds only the token.
    EXPECT_TRUE (buildJobRequestForSending (parse (R"({"voice": ""})"), "secret").isVoid());
}

// Reads as much of the start of the text as forms a number, after leading blanks, and gives 0 when
// nothing does. " -3.5abc" stops at the "a" and gives -3.5; "1e" has no exponent digits, so only
// the 1 counts. The timing field is stricter, as the table refuses "1e" there.
TEST (JobRequestBody, LenientNumbers)
{
    // Values other than text are covered too: void reads as 0 and true as 1. Infinity passes
    // through unchanged, so a caller that needs a finite number has to check for it.
    const struct { juce::var value; double expected; } cases[] = {
        { " -3.5abc", -3.5 }, { ".5", 0.5 }, { "1e2x", 100.0 }, { "1e", 1.0 }, { "abc", 0.0 }, { "", 0.0 },
        { juce::var(), 0.0 }, { true, 1.0 }, { 7, 7.0 }, { 2.25, 2.25 }, { "+inf", INFINITY }, { "-Infinity", -INFINITY },
    };
    // Exact comparison works because the finite values here have exact double forms and an
    // infinity equals itself.
    for (auto& c : cases)
        EXPECT_EQ (detail::lenientNumber (c.value), c.expected) << c.value.toString();
    // Kept out of the table because NaN does not compare equal even to itself, so EXPECT_EQ would
    // fail on a correct result.
    EXPECT_TRUE (std::isnan (detail::lenientNumber (" nan")));
}
