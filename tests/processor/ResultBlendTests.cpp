/*
 * Checks the starting blend that parseVoiceOperations() derives from job settings: 0.35 for
 * results layered over the original, such as harmonies and doubles, and 1 for the rest.
 */
#include "processor/ResultBlend.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
TEST (ParseVoiceOperations, LayeredResultsStartPartlyMixed)
{
    struct Case { const char* body; float blend; };
    // A harmony interval may be text or a number: "0" keeps 1, while "-3" and 4 give 0.35. An
    // empty list of operations also gives 1.
    const Case cases[] = {
        { R"({"operations": [{"type": "voice_conversion"}]})", 1.0f },
        { R"({"operations": [{"type": "harmony", "interval": "0"}]})", 1.0f },
        { R"({"operations": [{"type": "harmony", "interval": "-3"}]})", 0.35f },
        { R"({"operations": [{"type": "harmony", "interval": 4}]})", 0.35f },
        { R"({"operations": [{"type": "group"}, {"type": "doubles"}]})", 0.35f },
        { R"({"operations": [{"type": "choir"}]})", 0.35f },
        { R"({"operations": [{"type": "harmony_stack"}]})", 0.35f },
        { R"({"operations": []})", 1.0f },
        { R"({"voice": ""})", 1.0f },   // cannot be converted: no operations
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseVoiceOperations (juce::JSON::parse (c.body)), c.blend) << c.body;
}

TEST (ParseVoiceOperations, UserInterfaceSelectionsAreConvertedFirst)
{
    // These settings have no operations list. Only after the group's doubles mode is turned into
    // operations can 0.35 come out; a voice alone gives 1.
    const auto doubles = juce::JSON::parse (R"({"voice": "V", "db": "-40", "group": {"mode": "doubles", "count": 2,
        "takes_per_singer": 1, "seed": 7, "timing_ms": 10, "pitch_cents": 5, "breath_reduction_db": 0, "deess_db": 0,
        "rate_revision": 3, "performance_version": 2}})");
    EXPECT_EQ (parseVoiceOperations (doubles), 0.35f);
    EXPECT_EQ (parseVoiceOperations (juce::JSON::parse (R"({"voice": "V"})")), 1.0f);
}
} // namespace
} // namespace qorm
