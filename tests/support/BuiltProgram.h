#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qorm::test
{
// One of the build's command-line programs (tools/<name>), found beside the tests
// through QORM_TEST_BINARY_DIR; a file that does not exist when it is not built.
juce::File builtProgram (const juce::String& name);

// What a program run by runProgram or runProgramWithEnvironment did.
struct ProgramRun
{
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;     // -1: it could not be started, or did not exit by itself
    juce::String output;   // standard output and error together
};

// Runs the program with the arguments and waits for it to end.
ProgramRun runProgram (const juce::File& program, const juce::StringArray& args, int timeoutMs = 120000);

// Runs a program (argv[0] looked up on PATH) with this process's environment plus
// the given variables, feeding it `input` on standard input. A program still
// running after timeoutMs is killed.
ProgramRun runProgramWithEnvironment (const std::vector<std::string>& argv,
                                      const std::vector<std::pair<std::string, std::string>>& environment,
                                      int timeoutMs = 30000, const std::string& input = {});

// Starts a program as runProgramWithEnvironment does, with the given descriptors as
// its standard input, output and error (-1: /dev/null), and does not wait for it.
// -1 when it could not be started.
pid_t spawnProgram (std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& environment,
                    int in, int out, int err);

// As spawnProgram, for a program that must not outlive this process (a server, a
// program under test): it is sent SIGTERM when this process ends, crashed or not.
pid_t spawnProgramEndingWithThisProcess (std::vector<std::string> argv,
                                         const std::vector<std::pair<std::string, std::string>>& environment,
                                         int out, int err);

// True when the process ended within the time; its wait status goes to status.
bool waitForExit (pid_t pid, int timeoutMs, int& status);

// Every thread's stack of a running process, as gdb prints it (or the threads' kernel
// wait points when gdb is missing): for the report of a program that hangs.
juce::String threadStacksOf (pid_t pid);
} // namespace qorm::test
