/*
 * Gives tests a private JACK server and a null ALSA device. The constructor claims a name through
 * a file lock, spawns jackd under it and polls jack_lsp until the playback port appears. If no
 * name is free or no attempt succeeds, the object still exists but isRunning() is false, so
 * callers have to check it. The server's name also goes into this process's environment, and the
 * destructor puts the previous value back.
 */
#include "tests/support/AudioTestDevices.h"

#include "tests/support/BuiltProgram.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qorm::test
{
namespace
{
constexpr int startTimeoutMs = 15000, startAttempts = 3;
constexpr int registrySlots = 8;   // JACK's limit of servers per machine
} // namespace

JackTestServer::JackTestServer()
    : previousDefault (juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", {}))
{
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    if (! takeFreeName())
        return;
    // JACK sometimes refuses a server started while another one goes away.
    for (int attempt = 0; attempt < startAttempts && ! isRunning(); ++attempt)
        start();
}

bool JackTestServer::takeFreeName()
{
    for (int slot = 0; slot < registrySlots; ++slot)
    {
        // Machine-wide, whatever temporary folder a test gives itself.
        const auto lockPath = "/tmp/qorm-jack-test-server-" + juce::String (slot) + ".lock";
        // O_CLOEXEC matters for the lock: a spawned program that inherited the descriptor would
        // keep the lock held after this process had gone.
        const auto fd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        // LOCK_NB moves on to the next slot instead of waiting. Two servers in one process also
        // get different slots, as each open has its own flock.
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            serverName = "qorm-test-" + juce::String (slot);
            // A server that outlived its test still answers to the name: leave it be.
            if (ports().isEmpty())
            {
                // The open descriptor is the lock, so it is kept until the destructor.
                nameLock = fd;
                return true;
            }
        }
        ::close (fd);
    }
    return false;
}

void JackTestServer::start()
{
    ::setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);

    pid = spawnProgramEndingWithThisProcess (
        { "jackd", "--no-realtime", "-n", serverName.toStdString(), "-d", "dummy", "-r", "48000" }, {}, -1, -1);
    if (pid <= 0)
        return;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) startTimeoutMs;
    while (! ports().contains ("system:playback_1"))
    {
        int status = 0;
        // Reaps a jackd that gave up early. Resetting pid makes isRunning() false, so the
        // constructor tries again.
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return;
        }
        if (juce::Time::getMillisecondCounter() > deadline)
        {
            // Also resets pid, so a server that never got ready counts as a failed attempt.
            stop();
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

JackTestServer::~JackTestServer()
{
    // The server goes before the lock, or another test could claim the name while this server
    // still answers to it.
    stop();
    if (nameLock >= 0)
        ::close (nameLock);
    if (previousDefault.isEmpty())
        ::unsetenv ("JACK_DEFAULT_SERVER");
    else
        ::setenv ("JACK_DEFAULT_SERVER", previousDefault.toRawUTF8(), 1);
}

void JackTestServer::stop()
{
    if (pid <= 0)
        return;
    ::kill (pid, SIGTERM);
    int status = 0;
    // Allows ten seconds for a normal end before SIGKILL. Both paths reap the process, so no
    // zombie is left.
    if (! waitForExit (pid, 10000, status))
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }
    pid = -1;
}

juce::StringArray JackTestServer::ports() const
{
    // Names the server explicitly, since takeFreeName asks before start() has set the process's
    // own variable.
    const auto run = runProgramWithEnvironment (
        { "jack_lsp" }, { { "JACK_DEFAULT_SERVER", serverName.toStdString() }, { "JACK_NO_START_SERVER", "1" } }, 5000);
    if (run.exitCode != 0)
        return {};
    juce::StringArray lines;
    lines.addLines (run.output);
    // Trimming lets start() find a port by its exact name.
    lines.trim();
    lines.removeEmptyStrings();
    return lines;
}

void declareAlsaTestDevice (const juce::File& home)
{
    // Replaces the whole file, so whatever .asoundrc the folder had is lost.
    home.getChildFile (".asoundrc")
        .replaceWithText (juce::String ("pcm.qorm_test {\n"
                                        "    type null\n"
                                        "    hint { show on description \"") + alsaTestDeviceName + "\" }\n"
                          "}\n");
}
} // namespace qorm::test
