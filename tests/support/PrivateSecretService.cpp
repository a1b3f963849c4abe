#include "tests/support/PrivateSecretService.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qorm::test
{
namespace
{
using Clock = std::chrono::steady_clock;

std::vector<std::string> environmentWith (const std::vector<std::pair<std::string, std::string>>& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        const auto name = text.substr (0, text.find ('='));
        if (std::none_of (extra.begin(), extra.end(), [&] (auto& e) { return e.first == name; }))
            result.push_back (text);
    }
    for (auto& [name, value] : extra)
        result.push_back (name + "=" + value);
    return result;
}

std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back (s.data());
    pointers.push_back (nullptr);
    return pointers;
}

// Starts the program with the given descriptors as its standard input, output and
// error (-1: /dev/null). -1 when it could not be started.
pid_t spawn (std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& environment,
             int in, int out, int err)
{
    auto env = environmentWith (environment);
    auto argvPointers = pointersTo (argv);
    auto envPointers = pointersTo (env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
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
    const int failed = posix_spawnp (&pid, argvPointers[0], &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy (&actions);
    return failed == 0 ? pid : -1;
}

// True when the process ended within the time; its wait status goes to status.
bool waitForExit (pid_t pid, int timeoutMs, int& status)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        const auto r = ::waitpid (pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

void terminate (pid_t pid)
{
    if (pid <= 0)
        return;
    int status = 0;
    ::kill (pid, SIGTERM);
    if (! waitForExit (pid, 5000, status))
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }
}

bool stillRunning (pid_t pid)
{
    int status = 0;
    return pid > 0 && ::waitpid (pid, &status, WNOHANG) == 0;
}

int openLog (const std::string& path)
{
    return ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}
} // namespace

ProgramRun runProgram (const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       int timeoutMs, const std::string& input)
{
    ProgramRun run;
    int in[2], out[2];
    if (::pipe2 (in, O_CLOEXEC) != 0)
        return run;
    if (::pipe2 (out, O_CLOEXEC) != 0)
    {
        ::close (in[0]);
        ::close (in[1]);
        return run;
    }

    const auto pid = spawn (argv, environment, in[0], out[1], out[1]);
    ::close (in[0]);
    ::close (out[1]);

    if (pid < 0)
    {
        ::close (in[1]);
        ::close (out[0]);
        run.output = "could not start " + argv[0];
        return run;
    }
    run.started = true;

    for (size_t sent = 0; sent < input.size();)
    {
        const auto n = ::write (in[1], input.data() + sent, input.size() - sent);
        if (n <= 0)
            break;
        sent += (size_t) n;
    }
    ::close (in[1]);

    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    char buffer[4096];
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        if (left <= 0)
        {
            run.timedOut = true;
            break;
        }
        pollfd p { out[0], POLLIN, 0 };
        if (::poll (&p, 1, (int) std::min<long long> (left, 1000)) <= 0)
            continue;
        const auto n = ::read (out[0], buffer, sizeof (buffer));
        if (n <= 0)
            break;
        run.output.append (buffer, (size_t) n);
    }
    ::close (out[0]);

    int status = 0;
    if (run.timedOut || ! waitForExit (pid, 5000, status))
    {
        run.timedOut = true;
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        return run;
    }
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return run;
}

PrivateSecretService::PrivateSecretService()
{
    char pattern[] = "/tmp/qorm-secret-service-XXXXXX";
    if (::mkdtemp (pattern) == nullptr)
    {
        why = std::string ("cannot make a private folder: ") + std::strerror (errno);
        return;
    }
    folder = pattern;
    running = startBus() && startKeyring() && waitForSecretsOnTheBus();
    if (! running)
        stop();
}

PrivateSecretService::~PrivateSecretService()
{
    stop();
}

std::string PrivateSecretService::logOf (const std::string& name) const
{
    std::ifstream in (folder + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().empty() ? "(" + name + " is empty)" : name + ": " + text.str();
}

bool PrivateSecretService::startBus()
{
    // Our own configuration: a socket in the private folder and no service files,
    // so nothing but our keyring can start on this bus.
    const auto config = folder + "/bus.conf";
    {
        std::ofstream out (config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=" << folder << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
    }

    int out[2];
    if (::pipe2 (out, O_CLOEXEC) != 0)
    {
        why = "cannot make a pipe for dbus-daemon";
        return false;
    }
    const int log = openLog (folder + "/bus.log");
    busPid = spawn ({ "dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1" },
                    {}, -1, out[1], log);
    ::close (out[1]);
    if (log >= 0)
        ::close (log);
    busOutput = out[0];

    if (busPid < 0)
    {
        why = "cannot start dbus-daemon (package dbus)";
        return false;
    }

    const auto deadline = Clock::now() + std::chrono::seconds (10);
    std::string line;
    while (line.find ('\n') == std::string::npos && Clock::now() < deadline)
    {
        pollfd p { busOutput, POLLIN, 0 };
        if (::poll (&p, 1, 100) <= 0)
            continue;
        char buffer[512];
        const auto n = ::read (busOutput, buffer, sizeof (buffer));
        if (n <= 0)
            break;
        line.append (buffer, (size_t) n);
    }

    address = line.substr (0, line.find ('\n'));
    if (address.empty())
    {
        why = "dbus-daemon gave no bus address within 10 s; " + logOf ("bus.log");
        return false;
    }
    return true;
}

bool PrivateSecretService::startKeyring()
{
    const auto home = folder + "/home";
    const auto runtime = folder + "/run";
    ::mkdir (home.c_str(), 0700);
    ::mkdir (runtime.c_str(), 0700);

    int in[2];
    if (::pipe2 (in, O_CLOEXEC) != 0)
    {
        why = "cannot make a pipe for gnome-keyring-daemon";
        return false;
    }
    const int log = openLog (folder + "/keyring.log");
    keyringPid = spawn ({ "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" },
                        { { "HOME", home }, { "XDG_RUNTIME_DIR", runtime }, { "XDG_DATA_HOME", home + "/.local/share" },
                          { "DBUS_SESSION_BUS_ADDRESS", address } },
                        in[0], log, log);
    ::close (in[0]);
    if (log >= 0)
        ::close (log);

    // --unlock reads the login keyring's password from standard input.
    static constexpr char password[] = "qorm-test-keyring";
    const bool sent = keyringPid > 0 && ::write (in[1], password, sizeof (password) - 1) == (ssize_t) (sizeof (password) - 1);
    ::close (in[1]);

    if (keyringPid < 0)
    {
        why = "cannot start gnome-keyring-daemon (package gnome-keyring)";
        return false;
    }
    if (! sent)
    {
        why = "gnome-keyring-daemon did not take its password; " + logOf ("keyring.log");
        return false;
    }
    return true;
}

bool PrivateSecretService::waitForSecretsOnTheBus()
{
    // Ready once the Secret Service answers with a default collection to store in.
    const auto deadline = Clock::now() + std::chrono::seconds (15);
    std::string last;
    while (Clock::now() < deadline)
    {
        if (! stillRunning (keyringPid))
        {
            keyringPid = -1;
            why = "gnome-keyring-daemon ended at start; " + logOf ("keyring.log");
            return false;
        }

        const auto reply = runProgram ({ "dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.secrets",
                                         "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", "string:default" },
                                       {}, 5000);
        if (! reply.started)
        {
            why = "cannot run dbus-send (package dbus)";
            return false;
        }
        if (reply.exitCode == 0 && reply.output.find ("/collection/") != std::string::npos)
            return true;

        last = reply.output;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    why = "the keyring did not offer a default collection within 15 s; last answer: " + last + "; " + logOf ("keyring.log");
    return false;
}

void PrivateSecretService::stop()
{
    running = false;
    terminate (keyringPid);
    keyringPid = -1;
    terminate (busPid);
    busPid = -1;
    if (busOutput >= 0)
        ::close (busOutput);
    busOutput = -1;
    if (! folder.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
        folder.clear();
    }
}
} // namespace qorm::test
