/*
 * Checks the in-place conversion of a service job's settings into the form the application uses
 * for a selection. Settings with a schema version of at least 1 gain a voice label, a transpose
 * and, where they apply, a processing mode and normalised objects such as clone or choir, while
 * the service's own members stay beside them. Settings outside the schema must come through
 * untouched. Since a job may pass through more than once, converting again must change nothing.
 */
#include "core/ServerJobSettings.h"
#include "core/JsonValues.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using test::json;

namespace
{
// The conversion returns nothing and changes the job it is handed, so each call parses its own
// copy.
juce::var converted (const juce::String& jobText)
{
    auto job = json (jobText);
    jobSettingsFromServer (job);
    return job;
}

constexpr const char* referenceId = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";

// Replaces each REF in the text, so no other part of a test's JSON may contain those three
// capitals. The lower-case reference_id is not affected.
juce::String withReference (const juce::String& text)
{
    return text.replace ("REF", referenceId);
}
} // namespace

// The version is read leniently: the string 1, the fraction 1.7 and a later 2 all convert, while
// 0, -1 and the string 0 do not. Settings that are an array or a string are left alone too.
TEST (ServerJobSettings, SettingsOutsideTheSchemaAreLeftAlone)
{
    for (auto* text : { R"({"id": "j"})",
                        R"({"settings": {"voice": "V"}})",
                        R"({"settings": {"schema_version": 0, "voice": "V"}})",
                        R"({"settings": {"schema_version": -1, "voice": "V"}})",
                        R"({"settings": {"schema_version": "0", "voice": "V"}})",
                        R"({"settings": [{"schema_version": 1}]})",
                        R"({"settings": "schema_version 1"})" })
    {
        // The text is parsed and written out again first, so that spacing in the literal cannot
        // count as a difference.
        const auto before = juce::JSON::toString (json (text));
        EXPECT_EQ (juce::JSON::toString (converted (text)), before) << text;
    }

    // These settings hold nothing but the version, so a nativeVoice member, even an empty one,
    // proves that the conversion ran.
    for (auto* version : { "\"1\"", "1.7", "2" })
        EXPECT_TRUE (converted (juce::String (R"({"settings": {"schema_version": )") + version + "}}")["settings"]
                         .hasProperty ("nativeVoice")) << version;
}

// Top-level values come first and operations then override them: voice V with key 1 becomes W at
// -5. A voice conversion without a transpose keeps the running key, but a clone without one resets
// it to 0. The label joins voice, microphone and harmony in that order, and the harmony part needs
// both a key and an interval other than 0. A clone whose reference is rejected still passes on its
// transpose 14, though the label comes from the harmony stack.
TEST (ServerJobSettings, OperationsGiveTheLabelModeAndTranspose)
{
    const struct
    {
        const char* what;
        const char* settings; // inside {"schema_version": 1, ...}
        const char* label;
        int transpose;
        const char* mode; // empty: no "processingMode"
    } cases[] = {
        { "top-level values only", R"("voice": "V", "key": "-3")", "V", -3, "" },
        { "key read as a leading integer", R"("voice": "V", "key": " 2.9x")", "V", 2, "" },
        { "microphone and harmony from the top level",
          R"("voice": "V", "premium_option": "M", "harmony_key": "Kmaj", "harmony_offset": 3)", "V - M - (Kmaj +3)", 0, "" },
        { "negative interval", R"("voice": "V", "harmony_key": "Kmin", "harmony_offset": "-4")", "V - (Kmin -4)", 0, "" },
        { "zero interval adds nothing", R"("voice": "V", "harmony_key": "Kmaj", "harmony_offset": 0)", "V", 0, "" },
        { "interval without a key adds nothing", R"("voice": "V", "harmony_offset": 5)", "V", 0, "" },
        { "voice conversion and harmony operations override",
          R"("voice": "V", "key": 1, "operations": [
              {"type": "voice_conversion", "voice": "W", "microphone": "Tube", "transpose": "-5"},
              {"type": "harmony", "scale": "Dmaj", "interval": 4}])", "W - Tube - (Dmaj +4)", -5, "" },
        { "defaults of a bare voice conversion are the running values",
          R"("voice": "V", "premium_option": "M", "key": 2, "operations": [{"type": "voice_conversion"}])", "V - M", 2, "" },
        { "a single source cleanup is clean only",
          R"("voice": "V", "operations": [{"type": "source_cleanup", "settings": {"denoise": true}}])", "Clean only", 0, "clean_only" },
        { "enhance with source cleanup",
          R"("voice": "V", "operations": [{"type": "vocal_enhance"}, {"type": "source_cleanup", "settings": {}}])", "Enhance", 0, "enhance" },
        { "a clone's transpose replaces the key",
          R"("voice": "", "key": 5, "operations": [{"type": "clone", "reference_id": "REF"}])", "Clone", 0, "" },
        { "a rejected reference falls through to the stack",
          R"("operations": [{"type": "clone", "reference_id": "nope", "transpose": 14},
              {"type": "harmony_stack", "scale": "Dmaj", "parts": [{"interval": 3, "takes": 1}], "width": 0.5}])", "Harmonies", 14, "" },
        { "doubles come from the group mode",
          R"("operations": [{"type": "doubles"}], "group": {"mode": "doubles"})", "Doubles", 0, "" },
        { "types match exactly",
          R"("voice": "V", "operations": [{"type": "Clone", "reference_id": "REF"}, {"type": "clone ", "reference_id": "REF"},
              "clone", {"type": "vocal_enhance "}])", "V", 0, "" },
        { "nothing to name", R"("operations": [])", "", 0, "" },
    };

    for (const auto& c : cases)
    {
        const auto job = converted (withReference (juce::String (R"({"settings": {"schema_version": 1, )") + c.settings + "}}"));
        const auto s = job["settings"];
        EXPECT_EQ (s["nativeVoice"].toString(), juce::String (c.label)) << c.what;
        // The cast below would also accept a double or a string, so the type needs its own check.
        EXPECT_TRUE (s["transpose"].isInt()) << c.what;
        EXPECT_EQ (static_cast<int> (s["transpose"]), c.transpose) << c.what;
        EXPECT_EQ (s["processingMode"].toString(), juce::String (c.mode)) << c.what;
        // A missing member reads as an empty string, so the comparison above cannot tell it from
        // one that was written empty.
        EXPECT_EQ (s.hasProperty ("processingMode"), juce::String (c.mode).isNotEmpty()) << c.what;
    }
}

// The nested objects pass through the same normalisers as a user's own selection, which drop
// unknown members such as extra and fill in defaults such as the heuristic breath detector.
TEST (ServerJobSettings, ConvertedObjectsAreNormalisedSelectionForms)
{
    const auto job = converted (withReference (R"({
        "client_context": {"clip_id": "c"},
        "settings": {"schema_version": 1, "voice": "", "key": 5,
            "model_reference": {"id": 4, "revision": 2, "extra": 1},
            "operations": [
                {"type": "clone", "reference_id": "REF", "threshold_db": -50},
                {"type": "cleanup", "settings": {"breath_reduction_db": 12}},
                {"type": "choir", "ensemble": "mixed", "width": 0.5, "seed": 3, "voices": [
                    {"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 0},
                    {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": -12}]}]}})"));
    const auto s = job["settings"];

    const auto clone = s["clone"];
    EXPECT_EQ (clone["id"].toString(), referenceId);
    // The operation names only a reference id. An entry also needs a name and a duration to be
    // valid, so the conversion supplies them.
    EXPECT_EQ (clone["name"].toString(), "Reference voice");
    EXPECT_TRUE (clone["duration"].isDouble());
    EXPECT_FALSE (clone.hasProperty ("transpose")) << "a transpose within an octave is not kept in the entry";

    EXPECT_EQ (s["cleanup"]["breath_detector"].toString(), "heuristic");
    // Octaves and preset are not part of the choir operation. They come from the client context
    // when it has them, as in the second job below, and otherwise default to auto and custom.
    EXPECT_EQ (s["choir"]["octaves"].toString(), "auto") << "no choir values in the client context";
    EXPECT_EQ (s["choir"]["preset"].toString(), "custom");
    EXPECT_EQ (s["choir"]["voices"].size(), 2);
    EXPECT_FALSE (s["modelReference"].hasProperty ("extra"));
    EXPECT_EQ (static_cast<int> (s["modelReference"]["id"]), 4);
    // The key stays 5 although the clone sets the transpose; the two members are separate after
    // conversion.
    EXPECT_EQ (static_cast<int> (s["key"]), 5) << "the service's own keys stay";
    EXPECT_EQ (s["operations"].size(), 3);

    const auto withContext = converted (R"({
        "client_context": {"choir_octaves": "spread", "choir_preset": "stadium"},
        "settings": {"schema_version": 1, "operations": [
            {"type": "choir", "ensemble": "men", "width": 1, "seed": 0, "voices": [
                {"voice": "A", "model_reference": {"id": 1, "revision": 1}, "transpose": 0},
                {"voice": "B", "model_reference": {"id": 2, "revision": 1}, "transpose": 0}]}]}})");
    EXPECT_EQ (withContext["settings"]["choir"]["octaves"].toString(), "spread");
    EXPECT_EQ (withContext["settings"]["choir"]["preset"].toString(), "stadium");
    EXPECT_EQ (withContext["settings"]["nativeVoice"].toString(), "Choir");
}

// The service's members and the schema version stay in place, so a second call does the work again
// instead of skipping it. A step that built on its own earlier output, such as adding the harmony
// part to an existing label, would show here. The rows cover overrides at both levels, a clone
// transposed beyond an octave with a group, and a lone source cleanup.
TEST (ServerJobSettings, ConvertingAgainChangesNothing)
{
    for (auto* text : {
             R"({"settings": {"schema_version": 1, "voice": "V", "premium_option": "M", "key": 3, "harmony_key": "Dmaj",
                 "harmony_offset": 2, "model_reference": {"id": 1, "revision": 1},
                 "operations": [{"type": "voice_conversion", "voice": "W", "transpose": 1},
                                {"type": "harmony", "interval": -3},
                                {"type": "source_cleanup", "settings": {"dereverb": true}}]}})",
             R"({"settings": {"schema_version": 1, "key": 5, "operations": [{"type": "clone", "reference_id": "REF",
                 "transpose": -20}, {"type": "group", "settings": {"mode": "doubles"}}]}})",
             R"({"settings": {"schema_version": 1, "operations": [{"type": "source_cleanup", "settings": {}}]}})" })
    {
        auto job = converted (withReference (text));
        // The result is saved as text because the next call changes the same object; a copied var
        // would share it and change along.
        const auto once = juce::JSON::toString (job);
        jobSettingsFromServer (job);
        EXPECT_EQ (juce::JSON::toString (job), once) << text;
    }
}
