#pragma once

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
    return runAraSessionInHostProgram (juce::File (QORM_ARA_HOST_PROGRAM), builtAraBundle(), session);
}
} // namespace qorm::test
