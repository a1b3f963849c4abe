/*
 * Runs a table of preview requests through buildVocalPreviewRequest and compares each result with
 * the expected job body, or with null where the request must be refused. The helpers put together
 * JSON text for the request and the body from the same model, voice and microphone, so a row
 * states only what differs. Ensemble requests, such as a choir or a clone, take another path with
 * other limits and another body shape than plain voice conversion.
 */
#include "core/VocalPreviewRequest.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using qorm::test::json;
using qorm::test::oneLine;

namespace
{
const std::string model = R"({"id": 5, "revision": 2})";
const std::string ref = R"({"id": "123e4567-e89b-12d3-a456-426614174000", "name": "Take 1", "duration": 5})";
const std::string choir = R"({"ensemble": "men", "width": 1, "seed": 2, "octaves": "unison",
    "voices": [{"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 0},
               {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": 0}]})";

// Extra is placed last in the outer object and has to begin with a comma. When it repeats a name
// used earlier, the parser keeps the later value, which is how a row replaces the microphone, the
// transpose or the model reference.
std::string request (const std::string& settings, const std::string& extra = {}, const std::string& voice = "V", int transpose = 2)
{
    return R"({"voice": ")" + voice + R"(", "transpose": )" + std::to_string (transpose) + R"(, "modelReference": )" + model
         + R"(, "microphone": "M", "settings": )" + settings + extra + "}";
}

// The operations placed before the conversion must end with a comma and a space, or be empty. The
// microphone is passed as JSON text with its own quotes, so that null can be given as well.
std::string plainBody (const std::string& operationsBefore, const std::string& microphone = R"("M")", int transpose = 2)
{
    return R"({"operations": [)" + operationsBefore + R"({"type": "voice_conversion", "voice": "V", "microphone": )" + microphone
         + R"(, "transpose": )" + std::to_string (transpose) + R"(, "threshold_db": -50.0}], "client_context": {"model_reference": )"
         + model + "}}";
}

// Left without its closing brace so that a row can append the transpose.
const std::string cloneOp = R"({"type": "clone", "reference_id": "123e4567-e89b-12d3-a456-426614174000", "rate_revision": 4, "threshold_db": -50.0)";
} // namespace

TEST (VocalPreviewRequest, BuildsPlainAndEnsemblePreviewsOrRefuses)
{
    // Values at and just past a limit sit side by side: a voice of 512 characters passes and 513
    // does not, and a transpose of 13 is refused for a plain preview but allowed for a clone,
    // where 25 is too much. Types count too: a transpose of 2.0 is refused although it equals 2,
    // while a harmony degree given as "3.9" is read as 3. Disabled harmony is not checked, so its
    // key H does no harm there. An empty microphone becomes null in the body.
    const struct { const char* what; std::string request, expected; } cases[] = {
        { "plain", request ("{}"), plainBody ("") },
        { "extra selection keys are not read", request (R"({"key": "5", "voice": "W - X", "db": "-10", "timing": 9})"), plainBody ("") },
        { "no microphone", request ("{}", R"(, "microphone": "")"), plainBody ("", "null") },
        { "microphone of 129 characters", request ("{}", R"(, "microphone": ")" + std::string (129, 'm') + "\""), "null" },
        { "no model reference", R"({"voice": "V", "transpose": 2, "settings": {}})", "null" },
        { "invalid model reference", request ("{}", R"(, "modelReference": {"id": -1, "revision": 1})"), "null" },
        { "high quality", request (R"({"quality": "hq"})"), "null" },
        { "source cleanup", request (R"({"sourceCleanup": {"denoise": true}})"), "null" },
        { "empty voice", request ("{}", {}, ""), "null" },
        { "voice of 512 characters", request ("{}", {}, std::string (512, 'v')),
          R"({"operations": [{"type": "voice_conversion", "voice": ")" + std::string (512, 'v')
              + R"(", "microphone": "M", "transpose": 2, "threshold_db": -50.0}], "client_context": {"model_reference": )" + model + "}}" },
        { "voice of 513 characters", request ("{}", {}, std::string (513, 'v')), "null" },
        { "transpose 13 without a clone", request ("{}", {}, "V", 13), "null" },
        { "transpose as a floating number", request ("{}", R"(, "transpose": 2.0)"), "null" },
        { "harmony", request (R"({"harmony": {"enabled": true, "key": "F", "scale": "maj", "degree": -5}})"),
          plainBody (R"({"type": "harmony", "scale": "Fmaj", "interval": -5}, )") },
        { "harmony with a flat key and a text degree", request (R"({"harmony": {"enabled": true, "key": "Bb", "scale": "min", "degree": "3.9"}})"),
          plainBody (R"({"type": "harmony", "scale": "Bbmin", "interval": 3}, )") },
        { "disabled harmony", request (R"({"harmony": {"enabled": false, "key": "H"}})"), plainBody ("") },
        { "harmony key H", request (R"({"harmony": {"enabled": true, "key": "H", "scale": "maj", "degree": 1}})"), "null" },
        { "harmony scale major", request (R"({"harmony": {"enabled": true, "key": "F", "scale": "major", "degree": 1}})"), "null" },
        { "harmony key Fx", request (R"({"harmony": {"enabled": true, "key": "Fx", "scale": "maj", "degree": 1}})"), "null" },
        { "harmony degree 25", request (R"({"harmony": {"enabled": true, "key": "F", "scale": "maj", "degree": 25}})"), "null" },
        { "breath cleanup", request (R"({"cleanup": {"breath_reduction_db": 6}})"),
          plainBody (R"({"type": "cleanup", "settings": {"breath_reduction_db": 6, "deess_db": 0, "breath_detector": "heuristic"}}, )") },
        { "breath cleanup with harmony", request (R"({"cleanup": {"breath_reduction_db": 6},
              "harmony": {"enabled": true, "key": "F", "scale": "maj", "degree": 2}})"), "null" },
        { "invalid breath cleanup", request (R"({"cleanup": {"breath_reduction_db": 60}})"), "null" },

        { "choir ensemble needs no model and carries no context", R"({"voice": "V", "transpose": 0, "settings": {"choir": )" + choir + "}}",
          R"({"operations": [{"ensemble": "men", "width": 1, "seed": 2, "voices": [
              {"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 0, "microphone": null},
              {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": 0, "microphone": null}],
              "type": "choir", "threshold_db": -50.0}]})" },
        { "clone ensemble", request (R"({"clone": )" + ref + R"(, "rateRevision": 4})", {}, "V", 13),
          R"({"operations": [)" + cloneOp + R"(, "transpose": 13}]})" },
        { "clone ensemble without a rate revision", request (R"({"clone": )" + ref + "}"), "null" },
        { "clone ensemble transposed by 25", request (R"({"clone": )" + ref + R"(, "rateRevision": 4})", {}, "V", 25), "null" },
        { "an ensemble the job body refuses", request (R"({"group": {"mode": "choir"}})"), "null" },
    };
    // Harmony and breath cleanup each add an operation ahead of the conversion, but together they
    // are refused. The choir row has no model of its own, as each voice names one, so its body has
    // no client context.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto input = json (c.request.c_str());
        const auto expected = json (c.expected.c_str());
        // A typing error in a fixture would parse to nothing and be refused, so a row that expects
        // null would pass for the wrong reason.
        ASSERT_TRUE (input.getDynamicObject() != nullptr) << "fixture text does not parse";
        // Only rows that say null may lack an object here, for the same reason.
        ASSERT_TRUE (c.expected == "null" || expected.getDynamicObject() != nullptr) << "fixture text does not parse";
        // The input is passed as a shared object, so its text is taken first and compared again
        // after the call.
        const auto before = oneLine (input);
        // Both sides are written out by the same function, so spacing in the fixtures does not
        // matter but the order of members does.
        EXPECT_EQ (oneLine (buildVocalPreviewRequest (input)), oneLine (expected));
        EXPECT_EQ (oneLine (input), before);
    }
}
