/*
 * Pins down what a WorkspaceClipState keeps of the settings behind its latest result and how it
 * answers from them. Settings enter directly, with an adopted job or through a restored record,
 * and are normalised on the way. They come back as a settings object, a filed local result, a
 * summary, a display name or a verdict on whether the present choices would repeat the last
 * result. The tests build fresh states, since one call changes what the next one returns.
 */
#include "core/JsonValues.h"
#include "core/SourceTuningSettings.h"
#include "core/WorkspaceClipState.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using test::json;
using test::memberNames;

namespace
{
// A new state for each call keeps one row's settings from reaching the next. The returned var
// holds its own reference to the object, so it outlives the state.
juce::var resultSettingsFor (const juce::String& settings)
{
    WorkspaceClipState state;
    state.setResultSettings (json (settings));
    return state.currentResultSettings();
}
} // namespace

// The output lists its members in a fixed order whatever the order of the input, and includes ones
// that were not given, such as choir. Here nativeVoice wins over voice, key supplies the
// transpose, and the unknown member extra is dropped.
TEST (ResultSettings, StoredSettingsAreNormalisedInTheirOrder)
{
    WorkspaceClipState state;
    // Adopting a job first sets resultJobId, so the check further down can see that new settings
    // clear it.
    state.adoptJobResult ("j0", json ("{}"));
    state.setResultSettings (json (R"({"nativeVoice": "N", "voice": "V", "key": 5, "timing": "0.3", "cps": 12,
        "sourceTuning": 0.5, "sourceTuningKey": 14, "sourceTuningScale": "min",
        "sourceRange": {"start": 0, "duration": 10000000}, "modelReference": {"id": 1, "revision": 1, "x": 2},
        "processingMode": "clean_only", "recordedVocalQuote": {"credits_per_second": 1, "revision": 1},
        "extra": true})"));

    const auto rs = state.currentResultSettings();
    EXPECT_EQ (memberNames (rs).joinIntoString (","),
               "voice,transpose,timing,sourceTuning,sourceTuningKey,sourceTuningScale,sourceRange,modelReference,cps,"
               "choir,harmonyStack,cleanup,sourceCleanup,processingMode,recordedVocalQuote,clone,group");
    EXPECT_EQ (rs["voice"].toString(), "N");
    EXPECT_TRUE (rs["transpose"].isDouble());
    EXPECT_EQ (static_cast<double> (rs["transpose"]), 5.0);
    EXPECT_EQ (rs["timing"].toString(), "0.3") << "timing is kept as given";
    // Key 14 falls back to 0; wrapping it round the octave would have given 2.
    EXPECT_EQ (static_cast<int> (rs["sourceTuningKey"]), 0) << "tuning is normalised";
    EXPECT_EQ (rs["processingMode"].toString(), "clean_only");
    EXPECT_EQ (state.toJson()["resultJobId"].toString(), "") << "new settings are no adopted job's";
    EXPECT_EQ (state.latestSucceededVoice(), "N");
}

// A transpose wins over a key, so 3 is read and not 5, and a string is read up to its first
// character that is no longer part of a number. A range needs a start of at least 0 and a duration
// above 0; 10000000 was accepted in the test above, and half a unit more is refused. A range that
// fails is left out altogether.
TEST (ResultSettings, TransposeAndSourceRangeReadings)
{
    const struct
    {
        const char* settings;
        double transpose;
        bool range;
    } cases[] = {
        { R"({"transpose": "3", "key": 5})", 3.0, false },
        { R"({"key": "-2.5x"})", -2.5, false },
        { R"({})", 0.0, false },
        { R"({"sourceRange": {"start": 0, "duration": 0}})", 0.0, false },
        { R"({"sourceRange": {"start": 1, "duration": -1}})", 0.0, false },
        { R"({"sourceRange": {"start": 1, "duration": 10000000.5}})", 0.0, false },
        { R"({"sourceRange": {"start": 1}})", 0.0, false },
        { R"({"sourceRange": {"start": -0.5, "duration": 1}})", 0.0, false },
        { R"({"sourceRange": {"start": 2.5, "duration": 1}})", 0.0, true },
    };

    for (const auto& c : cases)
    {
        const auto rs = resultSettingsFor (c.settings);
        EXPECT_EQ (static_cast<double> (rs["transpose"]), c.transpose) << c.settings;
        EXPECT_EQ (rs.hasProperty ("sourceRange"), c.range) << c.settings;
    }

    // Not an object at all: every member takes its default and the voice is unset.
    WorkspaceClipState state;
    state.setResultSettings (juce::var ("nonsense"));
    const auto rs = state.currentResultSettings();
    EXPECT_TRUE (rs["voice"].isVoid());
    EXPECT_EQ (static_cast<int> (rs["timing"]), 0);
    EXPECT_EQ (rs["sourceTuningScale"].toString(), "chromatic");
    // Storing nonsense still stores a set of defaults, so the summary carries resultSettings. With
    // no voice in them it leaves out resultVoice.
    EXPECT_TRUE (state.resultSummary().hasProperty ("resultSettings"));
    EXPECT_FALSE (state.resultSummary().hasProperty ("resultVoice"));
}

TEST (ResultSettings, AdoptingAJobFilesOneLocalResult)
{
    WorkspaceClipState state;
    // Neither an empty job id nor a result that is not an object is adopted, so the state still
    // names no job.
    state.adoptJobResult ("", json ("{}"));
    state.adoptJobResult ("j", juce::var ("not an object"));
    EXPECT_EQ (state.toJson()["resultJobId"].toString(), "");

    // Strength 2 is clamped to 1 in sourceTuning but survives as given in standaloneClipTuning.
    // The range has a start and no duration, which shows up as a view duration of -1.
    state.adoptJobResult ("j1", json (R"({"resultPath": "/r/1.wav", "resultSettings": {
        "voice": "V", "transpose": 2, "timing": 0.1, "sourceTuning": 2, "sourceTuningKey": 3, "sourceTuningScale": "maj",
        "sourceRange": {"start": 1.5}, "cps": 4}})"));
    const auto entry = state.findLocalResult ("j1");
    EXPECT_EQ (entry["resultPath"].toString(), "/r/1.wav");
    EXPECT_EQ (entry["voice"].toString(), "V");
    EXPECT_EQ (static_cast<double> (entry["sourceTuning"]), 1.0) << "replaced by the clamped strength";
    EXPECT_EQ (static_cast<int> (entry["standaloneClipTuning"]), 2) << "the given strength as it was";
    EXPECT_EQ (static_cast<double> (entry["standaloneClipSourceStart"]), 1.5);
    EXPECT_EQ (static_cast<double> (entry["standaloneClipViewDuration"]), -1.0);
    EXPECT_EQ (static_cast<double> (entry["duration"]), 0.0);
    EXPECT_EQ (static_cast<int> (entry["standaloneClipTuningKey"]), 3);
    EXPECT_EQ (entry["standaloneClipTuningScale"].toString(), "maj");
    EXPECT_TRUE (static_cast<bool> (entry["configured"]));
    EXPECT_TRUE (entry.hasProperty ("resultSettings")) << "the result's own members stay";

    state.adoptJobResult ("j2", json ("{}"));
    const auto bare = state.findLocalResult ("j2");
    EXPECT_EQ (static_cast<int> (bare["transpose"]), 0);
    EXPECT_EQ (static_cast<int> (bare["timing"]), 0);
    EXPECT_FALSE (bare.hasProperty ("standaloneClipSourceStart"));
    EXPECT_TRUE (static_cast<bool> (bare["configured"]));

    // Adopting a known id again makes it the current job, but its filed entry is neither replaced
    // nor moved to the newest place.
    state.adoptJobResult ("j1", json (R"({"resultPath": "/other.wav"})"));
    EXPECT_EQ (state.toJson()["resultJobId"].toString(), "j1");
    EXPECT_EQ (state.findLocalResult ("j1")["resultPath"].toString(), "/r/1.wav") << "the first entry stays";

    // With j1 and j2 these make 101 entries, one more than is kept. Had the second adoption
    // refreshed j1, j2 would have been the one to go.
    for (int i = 0; i < 99; ++i)
        state.adoptJobResult ("n" + juce::String (i), json ("{}"));
    EXPECT_TRUE (state.findLocalResult ("j1").isVoid()) << "the oldest fell off";
    EXPECT_FALSE (state.findLocalResult ("j2").isVoid());
}

TEST (ResultSettings, TheLastResultMatchesOnlyTheSameChoices)
{
    const auto last = R"({"voice": "V", "transpose": 2, "timing": 0.24, "sourceTuning": 0.504,
                          "sourceTuningKey": 2, "sourceTuningScale": "maj",
                          "modelReference": {"id": 1, "revision": 1},
                          "cleanup": {"breath_reduction_db": 6}})";

    const struct
    {
        const char* what;
        const char* voice;
        double transpose, timing;
        SourceTuningSettings tuning;
        bool matches;
    } cases[] = {
        { "the same choices", "V", 2.0, 0.2, { 0.5f, 2, "maj" }, true },
        { "timing 0.25 rounds to 3", "V", 2.0, 0.25, { 0.5f, 2, "maj" }, false },
        { "strength 0.51", "V", 2.0, 0.2, { 0.51f, 2, "maj" }, false },
        { "another key", "V", 2.0, 0.2, { 0.5f, 3, "maj" }, false },
        { "another voice", "W", 2.0, 0.2, { 0.5f, 2, "maj" }, false },
        { "transpose 2.5", "V", 2.5, 0.2, { 0.5f, 2, "maj" }, false },
        { "transpose NaN", "V", std::numeric_limits<double>::quiet_NaN(), 0.2, { 0.5f, 2, "maj" }, false },
    };

    for (const auto& c : cases)
    {
        // The model reference and cleanup are set to what the last result holds, so only the
        // values in the row decide the outcome.
        WorkspaceClipState state;
        state.setModelReference (json (R"({"id": 1, "revision": 1})"));
        state.setCleanup (json (R"({"breath_reduction_db": 6})"));
        state.setResultSettings (json (last));
        EXPECT_EQ (state.matchesLastResult (c.voice, c.transpose, c.timing, c.tuning), c.matches) << c.what;
    }

    // The record's own choices take part too.
    WorkspaceClipState state;
    state.setModelReference (json (R"({"id": 1, "revision": 1})"));
    state.setCleanup (json (R"({"breath_reduction_db": 6})"));
    state.setResultSettings (json (last));
    const SourceTuningSettings tuning (0.5f, 2, "maj");
    // The checks below mean something only if the unchanged choices match first.
    ASSERT_TRUE (state.matchesLastResult ("V", 2.0, 0.2, tuning));
    state.setSourceCleanup (json (R"({"denoise": true})"), false);
    EXPECT_FALSE (state.matchesLastResult ("V", 2.0, 0.2, tuning)) << "source cleanup differs";
    // Source cleanup is unset again before cleanup changes, so the next mismatch has a single
    // cause.
    state.setSourceCleanup ({}, false);
    state.setCleanup ({});
    EXPECT_FALSE (state.matchesLastResult ("V", 2.0, 0.2, tuning)) << "cleanup differs";

    // Default choices do not match a state without a result, even though both sides are empty.
    WorkspaceClipState empty;
    EXPECT_FALSE (empty.matchesLastResult ("", 0.0, 0.0, {})) << "no last result";
}

// With strength 0 on both sides the tuning key and scale are ignored: 9 min in the job matches 4
// maj in the question. The job's key 2 is an integer and still equals the transpose 2.0.
TEST (ResultSettings, UntunedResultsMatchWhateverTheKeyAndAnIntegerTranspose)
{
    WorkspaceClipState state;
    // The record has no result settings of its own, so the last result comes from the succeeded
    // job. Its settings are in the service's form, and the voice label is composed from voice,
    // harmony_key and harmony_offset.
    state.restore (json (R"({"clipId": "c", "jobs": [{"id": "j", "clipId": "c", "state": "succeeded",
        "settings": {"schema_version": 1, "voice": "V", "key": 2, "harmony_key": "Dmaj", "harmony_offset": 3,
                     "sourceTuning": 0, "sourceTuningKey": 9, "sourceTuningScale": "min"}}]})"));

    // The job's label carries its harmony key; the current tuning rewrites the probe's.
    EXPECT_TRUE (state.matchesLastResult ("V - (Dmaj +3)", 2.0, 0.0, { 0.0f, 4, "maj" }));
    EXPECT_FALSE (state.matchesLastResult ("V - (Dmaj +3)", 2.0, 0.0, { 0.7f, 4, "maj" }))
        << "a tuning key relabels the harmony voice";
}

// A clone outranks a choir in the same settings, and a voice label is cut at its first separator,
// so Ava - Tube gives Ava. The fallback is cut in the same way. The raw string with the js
// delimiter contains a closing bracket followed by a quote, which would end a plain one early.
TEST (ResultSettings, OperationDisplayNameNamesTheResultsOperation)
{
    const struct
    {
        const char* settings; // null: no result at all
        const char* fallback;
        const char* name;
    } cases[] = {
        { R"({"clone": {"id": "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", "name": "R", "duration": 3},
              "choir": {"ensemble": "mixed"}})", "F", "Clone" },
        { R"({"group": {"mode": "choir", "count": 2, "takes_per_singer": 1, "seed": 1, "timing_ms": 0,
              "pitch_cents": 0, "breath_reduction_db": 0, "deess_db": 0}})", "F", "Choir Builder" },
        { R"js({"voice": "Ava - Tube - (Dmaj +3)"})js", "F", "Ava" },
        { nullptr, "Solo", "Solo" },
        { nullptr, "Ava - Tube", "Ava" },
    };

    for (const auto& c : cases)
    {
        WorkspaceClipState state;
        // Leaving the call out is the only way to have no result here, since storing even empty
        // settings would count as one.
        if (c.settings != nullptr)
            state.setResultSettings (json (c.settings));
        EXPECT_EQ (operationDisplayName (state, c.fallback), juce::String (c.name)) << c.name;
    }
}
