/*
 * Plays the scripted clip-following session both through the built plug-in bundle and in process,
 * and holds both reports to the same expectations. The session collects named facts while it runs;
 * the checks here read them afterwards and drive nothing themselves. They cover which updates the
 * host was told of, what each archive contained and what was left open at the end.
 */
#include "tests/ara/AraBundle.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
// Gives one line per entry, so a failed comparison shows the whole list. A value that is not an
// array gives an empty string, like an empty list.
juce::String linesOf (const juce::var& list)
{
    juce::StringArray lines;
    if (const auto* array = list.getArray())
        for (const auto& line : *array)
            lines.add (line.toString());
    return lines.joinIntoString ("\n");
}

void expectClipsFollowed (const AraSessionReport& report)
{
    // Stops here on failure, because the facts of a session that broke off say little.
    ASSERT_TRUE (report.completed) << report.failure;
    EXPECT_TRUE (report.violations.isEmpty()) << report.violations.joinIntoString ("\n");

    // A newly bound clip is stored and announced with every scope but the signal.
    EXPECT_TRUE ((bool) report.fact ("verse announced"));
    EXPECT_EQ (linesOf (report.fact ("updates for the verse")), "modification content of Lead edit 30");
    EXPECT_TRUE ((bool) report.fact ("chorus announced once reads work"));
    for (const auto* quiet : { "updates while two are selected", "updates after the move", "updates while reads fail",
                               "updates after reopening" })
        EXPECT_EQ (linesOf (report.fact (quiet)), "") << quiet;

    struct Store
    {
        const char* name;
        int records;
    };
    // Once its region went, the verse's record is no longer stored: only the chorus is.
    for (const auto& store : { Store { "verse", 1 }, Store { "moved", 1 }, Store { "chorus", 1 }, Store { "reopened", 1 } })
    {
        SCOPED_TRACE (store.name);
        const juce::String name (store.name);
        // The fact names are put together from the stage and a suffix, as in "verse" and
        // "Records".
        EXPECT_TRUE ((bool) report.fact (name + "Stored"));
        EXPECT_TRUE (report.fact (name + "Magic").toString().startsWith ("QORMARA"));
        EXPECT_EQ ((int) report.fact (name + "Records"), store.records);
    }
    EXPECT_TRUE ((bool) report.fact ("restored"));
    for (const auto* none : { "openAudioReaders", "openAudioReadersReopened", "modelObjectsLeft", "modelObjectsLeftReopened" })
        EXPECT_EQ ((int) report.fact (none), 0) << none;
}

TEST (ClipFollowingSession, ClipsAreFollowedTheSameThroughTheBundleAndInProcess)
{
    expectSessionAlikeOnBothPaths ("clip-following", expectClipsFollowed);
}
} // namespace
} // namespace qorm::test
