#include "tests/support/AudioTestDevices.h"

#include "tests/support/BuiltProgram.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace qorm::test
{
namespace
{
std::atomic<int> serverCount { 0 };
constexpr int startTimeoutMs = 15000, startAttempts = 3;
} // namespace

JackTestServer::JackTestServer()
    : previousDefault (juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", {}))
{
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    // JACK sometimes refuses a server started while another one goes away.
    for (int attempt = 0; attempt < startAttempts && ! isRunning(); ++attempt)
        start();
}

void JackTestServer::start()
{
    serverName = "qorm-test-" + juce::String ((int) ::getpid()) + "-" + juce::String (++serverCount);
    ::setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);

    pid = spawnProgramEndingWithThisProcess (
        { "jackd", "--no-realtime", "-n", serverName.toStdString(), "-d", "dummy", "-r", "48000" }, {}, -1, -1);
    if (pid <= 0)
        return;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) startTimeoutMs;
    while (! ports().contains ("system:playback_1"))
    {
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return;
        }
        if (juce::Time::getMillisecondCounter() > deadline)
        {
            stop();
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

JackTestServer::~JackTestServer()
{
    stop();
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
    if (! waitForExit (pid, 10000, status))
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }
    pid = -1;
}

juce::StringArray JackTestServer::ports() const
{
    const auto run = runProgramWithEnvironment (
        { "jack_lsp" }, { { "JACK_DEFAULT_SERVER", serverName.toStdString() }, { "JACK_NO_START_SERVER", "1" } }, 5000);
    if (run.exitCode != 0)
        return {};
    juce::StringArray lines;
    lines.addLines (run.output);
    lines.trim();
    lines.removeEmptyStrings();
    return lines;
}

void declareAlsaTestDevice (const juce::File& home)
{
    home.getChildFile (".asoundrc")
        .replaceWithText (juce::String ("pcm.qorm_test {\n"
                                        "    type null\n"
                                        "    hint { show on description \"") + alsaTestDeviceName + "\" }\n"
                          "}\n");
}
} // namespace qorm::test
