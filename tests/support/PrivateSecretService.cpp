/*
 * Runs a private bus and keyring as child processes, with their socket, logs and home in one
 * temporary folder. The constructor takes the steps in order, since each needs the one before: the
 * bus prints its address, the keyring gets that address in its environment, and dbus-send then
 * asks over it until a default collection exists. A failing step writes its reason to `why`, and
 * the constructor stops whatever had started. The prompter joins the same bus later, on request.
 * stop() ends the children in reverse order and removes the folder.
 */
#include "tests/support/PrivateSecretService.h"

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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qorm::test
{
namespace
{
using Clock = std::chrono::steady_clock;

// Asks with SIGTERM first, so a daemon can end in order. SIGKILL cannot be ignored, so the
// blocking waitpid() after it collects the child and leaves no zombie.
void terminate (pid_t pid)
{
    // -1 stands for "not started" and must not reach kill(), where it means every process this
    // user may signal; 0 would mean our own process group.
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

// waitpid() with WNOHANG gives 0 while the child runs. Once the child has ended, the same call
// collects it, so the caller must forget the pid afterwards.
bool stillRunning (pid_t pid)
{
    int status = 0;
    return pid > 0 && ::waitpid (pid, &status, WNOHANG) == 0;
}

// Gives -1 on failure, which the callers test before they close it. O_CLOEXEC keeps the descriptor
// from leaking into other programs started meanwhile.
int openLog (const std::string& path)
{
    return ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}
} // namespace

PrivateSecretService::PrivateSecretService()
{
    // mkdtemp() writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/qorm-secret-service-XXXXXX";
    if (::mkdtemp (pattern) == nullptr)
    {
        why = std::string ("cannot make a private folder: ") + std::strerror (errno);
        return;
    }
    folder = pattern;
    // The && stops at the first failing step, so `why` keeps that step's reason. stop() leaves
    // `why` alone, and problem() still works after the folder is gone.
    running = startBus() && startKeyring() && waitForSecretsOnTheBus();
    if (! running)
        stop();
}

PrivateSecretService::~PrivateSecretService()
{
    stop();
}

// Quotes a log into a failure text. It has to be called before stop() deletes the folder; a log
// that cannot be opened reads as empty.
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
        // The inner scope closes the file, so the whole configuration is on disk before the daemon
        // reads it.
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
    // Descriptor 1 of the daemon is the pipe, where it prints the address. Our copy of the write
    // end is closed right after, so that a daemon that dies shows up as end of file below.
    busPid = spawnProgram ({ "dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1" },
                           {}, -1, out[1], log);
    ::close (out[1]);
    if (log >= 0)
        ::close (log);
    // Stored before the start is checked, so stop() closes it on the failure path too.
    busOutput = out[0];

    if (busPid < 0)
    {
        why = "cannot start dbus-daemon (package dbus)";
        return false;
    }

    const auto deadline = Clock::now() + std::chrono::seconds (10);
    std::string line;
    // The address may come in pieces, so they are collected up to the line end. Each poll() waits
    // 100 ms at most, which keeps the 10 s deadline in force when the daemon prints nothing.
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
    // Its own home, data and runtime folders keep this keyring apart from the one of the user who
    // runs the tests.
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
    keyringPid = spawnProgram ({ "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" },
                               { { "HOME", home }, { "XDG_RUNTIME_DIR", runtime }, { "XDG_DATA_HOME", home + "/.local/share" },
                                 { "DBUS_SESSION_BUS_ADDRESS", address } },
                               in[0], log, log);
    ::close (in[0]);
    if (log >= 0)
        ::close (log);

    // --unlock reads the login keyring's password from standard input.
    static constexpr char password[] = "qorm-test-keyring";
    // The - 1 leaves the terminating zero out of the password. Without a child nobody holds the
    // read end and a write would raise SIGPIPE, so the pid is tested first. Closing our end then
    // tells the daemon that the password is complete.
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
        // Tested on each turn, so a keyring that dies ends the wait at once and not after 15 s.
        if (! stillRunning (keyringPid))
        {
            // stillRunning() has already collected the child; its number may be given to another
            // process, which stop() must not signal.
            keyringPid = -1;
            why = "gnome-keyring-daemon ended at start; " + logOf ("keyring.log");
            return false;
        }

        const auto reply = runProgramWithEnvironment ({ "dbus-send", "--bus=" + address, "--print-reply",
                                                        "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                        "org.freedesktop.Secret.Service.ReadAlias", "string:default" },
                                                      {}, 5000);
        if (! reply.started)
        {
            why = "cannot run dbus-send (package dbus)";
            return false;
        }
        // A successful call is not enough: without a default collection the service answers with
        // the path "/". Only a path with "/collection/" in it names a place to store in.
        if (reply.exitCode == 0 && reply.output.contains ("/collection/"))
            return true;

        last = reply.output.toStdString();
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    why = "the keyring did not offer a default collection within 15 s; last answer: " + last + "; " + logOf ("keyring.log");
    return false;
}

// The prompter has to own its bus name before the keyring is locked, so that it is there when a
// client asks to unlock. A failure here leaves the bus and keyring running, and stop() still ends
// a prompter that was started.
bool PrivateSecretService::lockBehindUnansweredPrompt()
{
    if (! running)
        return false;
    if (std::getenv ("DISPLAY") == nullptr)
    {
        why = "no X display for the keyring's prompter (run the tests under xvfb-run)";
        return false;
    }

    const auto bus = "--bus=" + address;
    const int log = openLog (folder + "/prompter.log");
    prompterPid = spawnProgram ({ "/usr/libexec/gcr-prompter" }, { { "DBUS_SESSION_BUS_ADDRESS", address } }, -1, log, log);
    if (log >= 0)
        ::close (log);
    if (prompterPid < 0)
    {
        why = "cannot start /usr/libexec/gcr-prompter (package gcr)";
        return false;
    }

    const auto deadline = Clock::now() + std::chrono::seconds (10);
    for (;;)
    {
        const auto owned = runProgramWithEnvironment ({ "dbus-send", bus, "--print-reply", "--dest=org.freedesktop.DBus",
                                                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                                        "string:org.gnome.keyring.SystemPrompter" },
                                                      {}, 5000);
        if (owned.output.contains ("boolean true"))
            break;
        // Comes after the question, so the bus is asked at least once and a late success still
        // counts.
        if (Clock::now() >= deadline)
        {
            why = "the prompter took no name on the bus within 10 s; " + logOf ("prompter.log");
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    const auto alias = runProgramWithEnvironment ({ "dbus-send", bus, "--print-reply", "--dest=org.freedesktop.secrets",
                                                    "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                                                    "string:default" },
                                                  {}, 5000);
    // Cuts the path out of the printed reply: object path
    // "/org/freedesktop/secrets/collection/login" gives /org/freedesktop/secrets/collection/login,
    // and a reply without an object path gives an empty text.
    const auto collection = alias.output.fromFirstOccurrenceOf ("object path \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    const auto locked = runProgramWithEnvironment ({ "dbus-send", bus, "--print-reply", "--dest=org.freedesktop.secrets",
                                                     "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                                     "array:objpath:" + collection.toStdString() },
                                                   {}, 5000);
    if (collection.isEmpty() || locked.exitCode != 0)
    {
        why = "the keyring could not be locked: " + alias.output.toStdString() + locked.output.toStdString();
        return false;
    }
    return true;
}

// Can be called repeatedly: each pid, the descriptor and the folder are reset once dealt with, so
// the destructor finds nothing left after an earlier stop(). The bus goes last because the other
// two are connected to it.
void PrivateSecretService::stop()
{
    running = false;
    terminate (prompterPid);
    prompterPid = -1;
    terminate (keyringPid);
    keyringPid = -1;
    terminate (busPid);
    busPid = -1;
    if (busOutput >= 0)
        ::close (busOutput);
    busOutput = -1;
    if (! folder.empty())
    {
        // The overload with an error code reports a failed removal without throwing, which matters
        // because the destructor comes through here.
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
        folder.clear();
    }
}
} // namespace qorm::test
