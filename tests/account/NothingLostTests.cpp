#include "account/AccountFiles.h"
#include "platform/AppFolders.h"
#include "platform/UserDataProtection.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qorm;
using namespace qorm::test;

// A desktop keyring that is locked, with its unlock prompt up and nobody to answer it:
// saving, signing in and restoring the session go on without it. The code under test runs
// in child processes on a private bus (see AccountFilesSecretServiceTests.cpp for why).
namespace
{
const juce::String user = "singer";

std::string environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? value : "";
}

double secondsOf (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

// Three seconds for the keyring, and as much again for a loaded machine.
constexpr double boundSeconds = 6.0;

void runStep (const std::string& step)
{
    ::setenv ("HOME", environment ("QORM_TEST_KEYRING_HOME").c_str(), 1);
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", environment ("QORM_TEST_KEYRING_BUS").c_str(), 1);

    if (step == "sign in")
    {
        ASSERT_TRUE (writeSessionFile (user, "tok-in-the-keyring"));
        EXPECT_FALSE (platform::sessionKeyFile().exists()) << "the keyring answered, so it holds the key";
        return;
    }
    if (step != "locked")
        FAIL() << "unknown step " << step;

    // The saved session's key is in the locked keyring: the restore says so at once.
    juce::String diagnostic;
    std::pair<juce::String, juce::String> restored;
    EXPECT_LT (secondsOf ([&] { restored = readSessionFile (&diagnostic); }), boundSeconds);
    EXPECT_EQ (restored, std::make_pair (juce::String(), juce::String()));
    EXPECT_EQ (diagnostic, keyringLockedDiagnostic);

    // Signing in again saves under the user-only key file, whole.
    bool saved = false;
    EXPECT_LT (secondsOf ([&] { saved = writeSessionFile (user, "tok-while-locked"); }), boundSeconds);
    EXPECT_TRUE (saved);
    EXPECT_TRUE (platform::isPrivateToUser (platform::sessionKeyFile()));
    EXPECT_LT (secondsOf ([&] { restored = readSessionFile (&diagnostic); }), boundSeconds);
    EXPECT_EQ (restored, std::make_pair (user, juce::String ("tok-while-locked"))) << diagnostic;
}
} // namespace

TEST (NothingLost, ALockedKeyringHoldsNoSaveOrRestorePastItsBound)
{
    if (const auto step = environment ("QORM_TEST_KEYRING_STEP"); ! step.empty())
        return runStep (step);

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    TempHome home;
    PrivateSecretService keyring;
    ASSERT_TRUE (keyring.isRunning()) << "no private Secret Service: " << keyring.problem();

    const auto run = [&] (const char* step)
    {
        // Waiting on the prompt would never end: the child is given far more than the bound.
        const auto child = runProgramWithEnvironment (
            { self, std::string ("--gtest_filter=") + test->test_suite_name() + "." + test->name() },
            { { "QORM_TEST_KEYRING_STEP", step },
              { "QORM_TEST_KEYRING_HOME", home.folder().getFullPathName().toStdString() },
              { "QORM_TEST_KEYRING_BUS", keyring.busAddress() } },
            30000);
        EXPECT_TRUE (child.started) << "could not run " << self;
        EXPECT_FALSE (child.timedOut) << step << " waited on the keyring\n" << child.output;
        EXPECT_EQ (child.exitCode, 0) << "step \"" << step << "\" failed:\n" << child.output;
    };

    run ("sign in");
    ASSERT_TRUE (keyring.lockBehindUnansweredPrompt()) << keyring.problem();
    run ("locked");
}
