#include "editor/EditorShellRules.h"
#include "tests/standalone/StandaloneRig.h"
#include "tests/support/BuiltProgram.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/TopLevelWindows.h"
#include "updates/UpdateInstallation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qorm
{
namespace
{
enum class Start { ranItsCourse, stalledBeforeItsDevice };

// Starts the program in the current home on the JACK test server, as chosen in its
// settings file, and interrupts it (JUCE turns that into a quit request): once its
// window shows, or the given time after its JACK client showed its ports, while the
// window and its web views are still being made.
Start startOnJackAndInterrupt (const juce::File& program, std::optional<int> interruptAfterPortsMs, bool lastAttempt)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    test::declareAlsaTestDevice (home);
    test::JackTestServer jack;
    EXPECT_TRUE (jack.isRunning());
    if (! jack.isRunning())
        return Start::ranItsCourse;
    test::StandaloneRig::saveDeviceChoice ("JACK", "system");

    const auto log = home.getChildFile ("getQORM.log");
    const auto fd = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto pid = test::spawnProgramEndingWithThisProcess (
        { program.getFullPathName().toStdString() },
        { { "HOME", home.getFullPathName().toStdString() },
          { "JACK_DEFAULT_SERVER", jack.name().toStdString() },
          // Read only by a ThreadSanitizer build, whose reports fail the run.
          { "TSAN_OPTIONS", "suppressions=" QORM_SOURCE_DIR "/tools/sanitizers/tsan.supp" } },
        fd, fd);
    ::close (fd);
    EXPECT_GT (pid, 0);
    if (pid <= 0)
        return Start::ranItsCourse;

    // The whole window, not the frame the window system may get before the editor is in.
    const auto windowShown = [pid]
    {
        const auto windows = test::topLevelWindows (pid);
        return std::any_of (windows.begin(), windows.end(), [] (const test::TopLevelWindow& w)
        {
            return w.title == "getQORM" && w.width >= editorShell::sizeLimitsFor (true).minWidth;
        });
    };
    const auto portsShown = [&jack]
    {
        const auto ports = jack.ports();
        return ports.contains ("QORM:out_1") && ports.contains ("QORM:in_1");
    };

    bool sawPorts = false, sawWindow = false, exited = false;
    int status = 0;
    const auto started = juce::Time::getMillisecondCounter();
    const auto elapsedMs = [started] { return juce::Time::getMillisecondCounter() - started; };
    while (! (sawPorts && (sawWindow || interruptAfterPortsMs.has_value())) && elapsedMs() < 90000u)
    {
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            exited = true;
            break;
        }
        sawPorts = sawPorts || portsShown();
        sawWindow = sawWindow || (! interruptAfterPortsMs.has_value() && windowShown());

        // A start that has not reached its audio device in this long has stalled (seen
        // only on a loaded machine, inside the JACK client's connection to the server):
        // once, its threads are shown and a fresh server and program get a second chance.
        if (! sawPorts && ! lastAttempt && elapsedMs() > 30000u)
        {
            std::cerr << "getQORM's start stalled before its audio device opened; its threads:\n"
                      << test::threadStacksOf (pid) << "\n" << jack.ports().joinIntoString (", ") << "\n"
                      << log.loadFileAsString() << std::endl;
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return Start::stalledBeforeItsDevice;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (interruptAfterPortsMs.has_value() ? 10 : 200));
    }
    EXPECT_FALSE (exited) << log.loadFileAsString();
    EXPECT_TRUE (sawPorts) << jack.ports().joinIntoString (", ") << "\n" << log.loadFileAsString()
                           << (exited ? juce::String() : test::threadStacksOf (pid));
    EXPECT_TRUE (sawWindow || interruptAfterPortsMs.has_value()) << log.loadFileAsString();

    if (! exited)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (interruptAfterPortsMs.value_or (0)));
        ::kill (pid, SIGINT);
        if (! test::waitForExit (pid, 30000, status))
        {
            const auto stacks = test::threadStacksOf (pid);
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            ADD_FAILURE() << "getQORM did not quit on an interrupt\n" << log.loadFileAsString() << stacks;
            return Start::ranItsCourse;
        }
    }
    EXPECT_TRUE (WIFEXITED (status)) << log.loadFileAsString();
    EXPECT_EQ (WIFEXITED (status) ? WEXITSTATUS (status) : -1, 0) << log.loadFileAsString();
    return Start::ranItsCourse;
}

// Each attempt in a home of its own.
void runsOnJackAndQuitsOnInterrupt (const juce::File& program, std::optional<int> interruptAfterPortsMs = std::nullopt)
{
    ASSERT_TRUE (program.existsAsFile()) << program.getFullPathName();
    for (int attempt = 1;; ++attempt)
    {
        test::TempHome home;
        if (startOnJackAndInterrupt (program, interruptAfterPortsMs, attempt == 2) == Start::ranItsCourse)
            return;
    }
}

test::ProgramRun install (const juce::StringArray& arguments)
{
    juce::StringArray args { "--install", juce::SystemStats::getEnvironmentVariable ("QORM_TEST_BINARY_DIR", {}) };
    args.addArray (arguments);
    return test::runProgram (juce::File (QORM_CMAKE_COMMAND), args, 300000);
}

juce::File pluginLibraryIn (const juce::File& bundle)
{
    const auto found = bundle.findChildFiles (juce::File::findFiles, true, "QORM.so");
    return found.isEmpty() ? juce::File() : found.getFirst();
}

TEST (StandaloneAppProgram, TheBuiltProgramShowsItsWindowRunsOnItsChosenDeviceAndQuitsOnAnInterrupt)
{
    runsOnJackAndQuitsOnInterrupt (juce::File (QORM_STANDALONE_BINARY));
}

// JUCE's web view hangs when an interrupt breaks into its start; two moments while
// the editor's web views start.
TEST (StandaloneAppProgram, AnInterruptWhileStartingStillQuitsCleanly)
{
    for (const auto afterPortsMs : { 300, 700 })
    {
        SCOPED_TRACE (afterPortsMs);
        runsOnJackAndQuitsOnInterrupt (juce::File (QORM_STANDALONE_BINARY), afterPortsMs);
    }
}

TEST (StandaloneAppProgram, InstallsBothProgramsWhereTheyCountAsInstalledAndTheInstalledOneRuns)
{
    test::TempHome home;
    const auto root = home.folder().getChildFile ("root");

    const auto full = install ({ "--prefix", root.getFullPathName() });
    ASSERT_EQ (full.exitCode, 0) << full.output;
    const auto plugin = pluginLibraryIn (root.getChildFile ("usr/local/lib/vst3/QORM.vst3"));
    const auto program = root.getChildFile ("opt/qorm/getQORM");
    ASSERT_TRUE (plugin.existsAsFile());
    ASSERT_TRUE (program.existsAsFile());
    EXPECT_EQ (::access (program.getFullPathName().toRawUTF8(), X_OK), 0);
    EXPECT_FALSE (root.getChildFile (".vst3").exists());   // the per-user copy is asked for on its own

    updates::InstallLayout layout;
    layout.pluginFolders.add (root.getChildFile ("usr/local/lib/vst3"));
    layout.programFolders.add (root.getChildFile ("opt/qorm"));
    EXPECT_EQ (updates::findInstalledHost (plugin, layout).format, "VST3");
    EXPECT_EQ (updates::findInstalledHost (program, layout).format, "Standalone");

    // The plug-in alone into ~/.vst3, without root.
    const auto user = install ({ "--component", "user-plugin", "--prefix", home.folder().getFullPathName() });
    ASSERT_EQ (user.exitCode, 0) << user.output;
    const auto userPlugin = pluginLibraryIn (home.folder().getChildFile (".vst3/QORM.vst3"));
    ASSERT_TRUE (userPlugin.existsAsFile());
    EXPECT_EQ (updates::findInstalledHost (userPlugin, updates::standardInstallLayout()).format, "VST3");
    EXPECT_FALSE (home.folder().getChildFile ("opt").exists());

    runsOnJackAndQuitsOnInterrupt (program);
}
} // namespace
} // namespace qorm
