#pragma once

#include "tests/support/BuiltProgram.h"
#include "tests/support/plugin/AraHostProgram.h"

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
} // namespace qorm::test
