/*
 * Starts the built program as a separate process in a temporary home and judges it from outside:
 * by its window, exit status and log, and by the settings and media it leaves. Each test prepares
 * a file, passes its path to runWithArgument, and reads the settings after the process has ended.
 * The program finds the test's home through the HOME variable it is given.
 */
#include "standalone/StandaloneSessionFile.h"
#include "standalone/StandaloneSettings.h"
#include "tests/standalone/SessionTestSupport.h"
#include "tests/support/AudioTestDevices.h"
#include "tests/support/BuiltProgram.h"
#include "tests/support/TempHome.h"
#include "tests/support/gui/TopLevelWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qorm
{
namespace
{
// The defaults describe a program that never started, so returning early with them fails the
// tests' checks.
struct ProgramRun
{
    bool stayedUp = false;
    int exitStatus = -1;
    juce::String log;
};

// Starts getQORM with the argument in the current home, lets it run a few seconds
// once its window shows, then interrupts it (a quit request) and waits for it to end.
ProgramRun runWithArgument (const juce::String& argument)
{
    ProgramRun run;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    test::declareAlsaTestDevice (home);
    const auto logFile = home.getChildFile ("getQORM.log");
    // The log is opened here and handed to the child for its output. Close-on-exec keeps this
    // descriptor itself from leaking into it.
    const auto fd = ::open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto pid = test::spawnProgramEndingWithThisProcess (
        { QORM_STANDALONE_BINARY, argument.toStdString() },
        { { "HOME", home.getFullPathName().toStdString() },
          { "TSAN_OPTIONS", "suppressions=" QORM_SOURCE_DIR "/tools/sanitizers/tsan.supp" } },
        fd, fd);
    ::close (fd);
    if (pid <= 0)
        return run;

    int status = 0;
    bool exited = false;
    const auto windowShown = [pid]
    {
        const auto windows = test::topLevelWindows (pid);
        return std::any_of (windows.begin(), windows.end(), [] (const test::TopLevelWindow& w) { return w.title == "getQORM"; });
    };
    const auto started = std::chrono::steady_clock::now();
    // The wait for the window ends early if the process dies. WNOHANG makes waitpid a mere look,
    // but a successful one reaps the child, so exited must then keep later code from waiting for
    // or signalling that pid.
    while (! windowShown() && std::chrono::steady_clock::now() - started < std::chrono::seconds (90))
    {
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            exited = true;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
    // Time for the session to be opened, or refused, on the worker.
    for (int i = 0; i < 20 && ! exited; ++i)
    {
        // Twenty rounds of 200 ms give the program about four seconds.
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        exited = ::waitpid (pid, &status, WNOHANG) == pid;
    }
    run.stayedUp = ! exited;
    if (! exited)
    {
        ::kill (pid, SIGINT);
        // A program that ignores the interrupt is killed so the test can't hang; it then counts as
        // ended by a signal, and its status becomes -1.
        if (! test::waitForExit (pid, 30000, status))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
    }
    run.exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.log = logFile.loadFileAsString();
    return run;
}

TEST (SessionManagerProgram, GetQormOpensTheSessionNamedOnItsCommandLine)
{
    test::TempHome home;
    juce::MemoryBlock state;
    {
        auto processor = test::makeStandaloneProcessor();
        test::restore (*processor, test::sessionWithTakeResultAndBacking (*processor, home.folder()));
        ASSERT_TRUE (test::backingTrackLoaded (*processor));
        processor->getStateInformation (state);
    }
    const auto session = home.folder().getChildFile ("My song.qormsession");
    // Written without a SessionManager, so the settings know nothing of this session until the
    // program opens it.
    ASSERT_TRUE (StandaloneSessionFile::write (state, session, false).wasOk());

    const auto run = runWithArgument (session.getFullPathName());
    EXPECT_TRUE (run.stayedUp) << run.log;
    EXPECT_EQ (run.exitStatus, 0) << run.log;
    EXPECT_FALSE (run.log.contains ("could not open")) << run.log;
    // Opened: it became the current session, its media unpacked.
    const auto settings = openStandaloneSettings();
    EXPECT_EQ (currentSession (*settings), session);
    EXPECT_EQ (recentSessions (*settings).getFirst(), session);
    // One WAV file each for the take, the result and the backing track.
    EXPECT_EQ (StandaloneSessionFile::mediaFolderFor (session).findChildFiles (juce::File::findFiles, true, "*.wav").size(), 3);
}

TEST (SessionManagerProgram, GetQormGivenAFileThatIsNoArchiveShowsWhyAndStaysUp)
{
    test::TempHome home;
    // A valid, readable WAV file, so the refusal is about its contents and not about a missing
    // file.
    const auto notAnArchive = test::writeTestWav (home.folder().getChildFile ("take.wav"), 0.5f);

    const auto run = runWithArgument (notAnArchive.getFullPathName());
    EXPECT_TRUE (run.stayedUp) << run.log;
    EXPECT_EQ (run.exitStatus, 0) << run.log;
    EXPECT_TRUE (run.log.contains ("getQORM could not open the session: The session file is damaged or is not a getQORM session."))
        << run.log;
    const auto settings = openStandaloneSettings();
    // The refused file must be neither remembered as current nor listed as recent, or the next
    // start would try it again.
    EXPECT_EQ (currentSession (*settings), juce::File());
    EXPECT_TRUE (recentSessions (*settings).isEmpty());
}
} // namespace
} // namespace qorm
