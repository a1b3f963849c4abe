#pragma once

#include <juce_core/juce_core.h>

namespace qorm::test
{
// One of the build's command-line programs (tools/<name>), found beside the tests
// through QORM_TEST_BINARY_DIR; a file that does not exist when it is not built.
juce::File builtProgram (const juce::String& name);

struct ProgramRun
{
    int exitCode = -1;     // -1: it could not be started
    juce::String output;   // standard output and error together
};

// Runs the program with the arguments and waits for it to end.
ProgramRun runProgram (const juce::File& program, const juce::StringArray& args, int timeoutMs = 120000);
} // namespace qorm::test
