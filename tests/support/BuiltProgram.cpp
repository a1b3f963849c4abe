/*
 * Starts other programs for the tests and gathers their output and exit codes. runProgram leaves
 * the work to juce::ChildProcess, while runProgramWithEnvironment builds pipes, calls
 * spawnProgram, feeds the input, drains the output up to a deadline and then reaps the process.
 * The two spawn functions only return a pid: their caller owns it and has to reap it, for example
 * with waitForExit. threadStacksOf is built on the same runner.
 */
#include "tests/support/BuiltProgram.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qorm::test
{
namespace
{
using Clock = std::chrono::steady_clock;

// Given HOME=/x, the inherited HOME entry is left out and HOME=/x is appended. Keeping both would
// leave it to the program which one it reads.
std::vector<std::string> environmentWith (const std::vector<std::pair<std::string, std::string>>& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        // An entry without '=' counts as a name as a whole, because substr accepts npos as its
        // length.
        const auto name = text.substr (0, text.find ('='));
        if (std::none_of (extra.begin(), extra.end(), [&] (auto& e) { return e.first == name; }))
            result.push_back (text);
    }
    for (auto& [name, value] : extra)
        result.push_back (name + "=" + value);
    return result;
}

// The pointers lead into the strings' own storage, so the vector has to outlive them unchanged.
// The null at the end is how exec finds the end of the list.
std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back (s.data());
    pointers.push_back (nullptr);
    return pointers;
}
} // namespace

pid_t spawnProgram (std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& environment,
                    int in, int out, int err)
{
    auto env = environmentWith (environment);
    auto argvPointers = pointersTo (argv);
    auto envPointers = pointersTo (env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // dup2 leaves the new descriptor open across exec, so a close-on-exec pipe end reaches the
    // program only as the standard stream it is routed to.
    auto route = [&] (int from, int to, int flags)
    {
        if (from >= 0)
            posix_spawn_file_actions_adddup2 (&actions, from, to);
        else
            posix_spawn_file_actions_addopen (&actions, to, "/dev/null", flags, 0);
    };
    route (in, 0, O_RDONLY);
    route (out, 1, O_WRONLY);
    route (err, 2, O_WRONLY);

    pid_t pid = -1;
    // posix_spawnp returns an error number rather than -1, and pid is meaningful only when that
    // number is 0.
    const int failed = posix_spawnp (&pid, argvPointers[0], &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy (&actions);
    return failed == 0 ? pid : -1;
}

pid_t spawnProgramEndingWithThisProcess (std::vector<std::string> argv,
                                         const std::vector<std::pair<std::string, std::string>>& environment,
                                         int out, int err)
{
    // Everything is made before the fork: the child only makes system calls.
    auto env = environmentWith (environment);
    auto argvPointers = pointersTo (argv);
    auto envPointers = pointersTo (env);
    // Taken before the fork so that the child can tell whether its parent is still the same.
    const auto parent = ::getpid();
    const auto devNull = ::open ("/dev/null", O_RDWR | O_CLOEXEC);

    const auto pid = ::fork();
    // The death signal survives the exec but covers only what happens after prctl, so the getppid
    // check catches a parent that ended in between. Linux ties the signal to the thread that
    // forked, so call this from a thread that lives as long as the program is needed. _exit skips
    // the exit handlers and buffers copied from the parent. A program that cannot be executed
    // shows up as exit status 127, not as a pid of -1.
    if (pid == 0)
    {
        if (::prctl (PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
            ::_exit (127);
        ::dup2 (devNull, 0);
        ::dup2 (out >= 0 ? out : devNull, 1);
        ::dup2 (err >= 0 ? err : devNull, 2);
        ::execvpe (argvPointers[0], argvPointers.data(), envPointers.data());
        ::_exit (127);
    }
    if (devNull >= 0)
        ::close (devNull);
    return pid;
}

bool waitForExit (pid_t pid, int timeoutMs, int& status)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        const auto r = ::waitpid (pid, &status, WNOHANG);
        // waitpid gives 0 while the process runs. An error other than EINTR, such as a process
        // already reaped, ends the wait too and leaves status as it was.
        if (r == pid || (r < 0 && errno != EINTR))
            return true;
        // Tested after waitpid, so even a timeout of 0 looks at the process once.
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

juce::File builtProgram (const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("QORM_TEST_BINARY_DIR", {});
    // Without the variable this is an empty File, which does not exist, just like a program that
    // was not built.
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
    run.started = true;
    // Drained before the wait, as a program that fills the pipe would block and never end.
    run.output = child.readAllProcessOutput();
    run.timedOut = ! child.waitForProcessToFinish (timeoutMs);
    run.exitCode = (int) child.getExitCode();
    return run;
}

ProgramRun runProgramWithEnvironment (const std::vector<std::string>& argv,
                                      const std::vector<std::pair<std::string, std::string>>& environment,
                                      int timeoutMs, const std::string& input)
{
    ProgramRun run;
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the program. If it inherited in[1], it
    // would never see the end of its own input.
    if (::pipe2 (in, O_CLOEXEC) != 0)
        return run;
    if (::pipe2 (out, O_CLOEXEC) != 0)
    {
        ::close (in[0]);
        ::close (in[1]);
        return run;
    }

    // Using out[1] twice merges output and errors in the order they were written. The parent then
    // closes its copies, or the read below would never reach the end of the output.
    const auto pid = spawnProgram (argv, environment, in[0], out[1], out[1]);
    ::close (in[0]);
    ::close (out[1]);

    if (pid < 0)
    {
        ::close (in[1]);
        ::close (out[0]);
        run.output = juce::String ("could not start ") + argv[0];
        return run;
    }
    run.started = true;

    // write may take only part: if 4096 of 10000 bytes go, the next round sends 5904 from offset
    // 4096. Closing the pipe afterwards tells the program that its input is over.
    for (size_t sent = 0; sent < input.size();)
    {
        const auto n = ::write (in[1], input.data() + sent, input.size() - sent);
        if (n <= 0)
            break;
        sent += (size_t) n;
    }
    ::close (in[1]);

    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    std::string output;     // bytes as read: a chunk may end inside a character
    char buffer[4096];
    for (;;)
    {
        // Worked out anew each round against one deadline, so a program that keeps printing cannot
        // stretch its time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        if (left <= 0)
        {
            run.timedOut = true;
            break;
        }
        pollfd p { out[0], POLLIN, 0 };
        // A quiet second or an interrupted poll goes back to the deadline check.
        if (::poll (&p, 1, (int) std::min<long long> (left, 1000)) <= 0)
            continue;
        // 0 means that every holder of the write end has closed it, the normal way out of this
        // loop.
        const auto n = ::read (out[0], buffer, sizeof (buffer));
        if (n <= 0)
            break;
        output.append (buffer, (size_t) n);
    }
    ::close (out[0]);
    run.output = juce::String::fromUTF8 (output.data(), (int) output.size());

    int status = 0;
    // A program can close its output and keep running, so it gets five more seconds to exit. After
    // that it is killed, reaped and reported as timed out, with exitCode still -1.
    if (run.timedOut || ! waitForExit (pid, 5000, status))
    {
        run.timedOut = true;
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        return run;
    }
    // An exit with 3 gives 3, while death by a signal gives -1.
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return run;
}

juce::String threadStacksOf (pid_t pid)
{
    // -nx ignores the user's gdb start-up files, and -batch makes gdb leave once the commands are
    // done. Each stack is cut at 40 frames.
    const auto run = runProgramWithEnvironment ({ "gdb", "-p", std::to_string (pid), "-batch", "-nx",
                                                  "-ex", "set pagination off", "-ex", "thread apply all bt 40" },
                                                {}, 60000);
    // The text is checked as well, so a gdb run that listed no threads falls through to /proc.
    if (run.exitCode == 0 && run.output.contains ("Thread "))
        return run.output;

    juce::String stacks;
    // Linux keeps one folder per thread here: comm holds the thread's name and wchan the kernel
    // function it sleeps in.
    for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        stacks << task.getFileName() << " " << task.getChildFile ("comm").loadFileAsString().trim()
               << ": " << task.getChildFile ("wchan").loadFileAsString().trim() << "\n";
    return stacks;
}
} // namespace qorm::test
