#pragma once

#include "tests/support/plugin/AraScriptedSessions.h"

#include <string>
#include <utility>
#include <vector>

namespace qorm::test
{
// The lines around the report the host program prints.
inline constexpr const char* araReportBegin = "--- ARA session report ---";
inline constexpr const char* araReportEnd = "--- end of ARA session report ---";

// Runs a scripted session in the host program against a bundle, in a process of its
// own, and reads back its report. A program that crashed, stopped on a sanitizer
// report or printed no report gives a report that did not complete, with its output.
// The program gets this process's environment with the given variables added.
AraSessionReport runAraSessionInHostProgram (const juce::File& program, const juce::File& bundle, const juce::String& session,
                                             const std::vector<std::pair<std::string, std::string>>& environment = {});
} // namespace qorm::test
