#pragma once

#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/BuiltProgram.h"
#include "tests/support/plugin/AraHostProgram.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <gtest/gtest.h>

namespace qorm::test
{
// The built QORM.vst3 and the host program that loads it, as this build made them.
inline juce::File builtAraBundle()
{
    return juce::File (QORM_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

inline AraSessionReport runBundleSession (const juce::String& session)
{
    return runAraSessionInHostProgram (builtProgram ("qorm_ara_host"), builtAraBundle(), session);
}

// Runs the session through the shipped bundle and through this process's own plug-in
// code, checks each report, and expects both to have seen the same events and facts.
template <typename Check>
void expectSessionAlikeOnBothPaths (const juce::String& session, Check check)
{
    const auto loaded = runBundleSession (session);
    auto host = makeInProcessQormHost();
    const auto inProcess = runAraSession (session, *host);
    {
        SCOPED_TRACE ("bundle");
        check (loaded);
    }
    {
        SCOPED_TRACE ("in process");
        check (inProcess);
    }
    EXPECT_EQ (loaded.events.joinIntoString ("\n"), inProcess.events.joinIntoString ("\n"));
    // How many updates the clip synchroniser's timer has sent by the end depends on timing.
    const auto withoutUpdateCount = [] (juce::var facts)
    {
        facts = juce::JSON::parse (juce::JSON::toString (facts));
        if (auto* object = facts.getDynamicObject())
            object->removeProperty ("modelUpdates");
        return juce::JSON::toString (facts);
    };
    EXPECT_EQ (withoutUpdateCount (loaded.facts), withoutUpdateCount (inProcess.facts));
}
} // namespace qorm::test
