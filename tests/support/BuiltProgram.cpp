#include "tests/support/BuiltProgram.h"

namespace qorm::test
{
juce::File builtProgram (const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("QORM_TEST_BINARY_DIR", {});
    return dir.isEmpty() ? juce::File() : juce::File (dir).getChildFile (name);
}

ProgramRun runProgram (const juce::File& program, const juce::StringArray& args, int timeoutMs)
{
    juce::ChildProcess child;
    juce::StringArray command { program.getFullPathName() };
    command.addArray (args);
    ProgramRun run;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (timeoutMs);
    run.exitCode = (int) child.getExitCode();
    return run;
}
} // namespace qorm::test
