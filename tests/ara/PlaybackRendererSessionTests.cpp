/*
 * Runs the scripted region-playback session over both paths and holds its report to the same
 * expectations: it completed without violations, its boolean facts are all true, and no reader or
 * model object is left at the end.
 */
#include "tests/ara/AraBundle.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
void expectRegionsPlayedInPlace (const AraSessionReport& report)
{
    ASSERT_TRUE (report.completed) << report.failure;
    EXPECT_TRUE (report.violations.isEmpty()) << report.violations.joinIntoString ("\n");
    const auto* facts = report.facts.getDynamicObject();
    ASSERT_NE (facts, nullptr);
    int checks = 0;
    for (const auto& fact : facts->getProperties())
        if (fact.value.isBool())
        {
            EXPECT_TRUE ((bool) fact.value) << fact.name.toString();
            ++checks;
        }
    // Pins the number of boolean facts, so one that drops out of the report fails here instead of
    // going unnoticed.
    EXPECT_EQ (checks, 11);
    EXPECT_EQ ((int) report.fact ("openAudioReadersWhilePrepared"), 2);
    EXPECT_EQ ((int) report.fact ("openAudioReaders"), 0);
    EXPECT_EQ ((int) report.fact ("modelObjectsLeft"), 0);
}

TEST (PlaybackRendererSession, RegionsPlayTheSameThroughTheBundleAndInProcess)
{
    expectSessionAlikeOnBothPaths ("region-playback", expectRegionsPlayedInPlace);
}
} // namespace
} // namespace qorm::test
