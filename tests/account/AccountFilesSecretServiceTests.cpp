#include "account/AccountFiles.h"
#include "platform/AppFolders.h"
#include "platform/UserDataProtection.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qorm;
using namespace qorm::test;

// The session key in a real desktop keyring. GLib ends a process whose session bus
// goes away, and caches its bus, so the code under test runs in child processes of
// this test (the same test, in a step named by QORM_TEST_KEYRING_STEP) on a private
// bus with its own gnome-keyring-daemon; this process only starts and stops them.
namespace
{
const juce::String user = juce::String::fromUTF8 ("Zo\xc3\xab \xc3\x98rsted");
constexpr auto token = "tok-keyring-5b8e0c2f9d";

std::string environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? value : "";
}

std::string sessionBytes()
{
    juce::MemoryBlock block;
    sessionFile().loadFileAsData (block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// The child's side: the keyring answers, so no key file may appear.
void runStep (const std::string& step)
{
    ::setenv ("HOME", environment ("QORM_TEST_KEYRING_HOME").c_str(), 1);
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", environment ("QORM_TEST_KEYRING_BUS").c_str(), 1);

    const auto saved = std::make_pair (user, juce::String (token));

    if (step == "seal")
    {
        ASSERT_TRUE (writeSessionFile (user, token));
        EXPECT_EQ (sessionBytes().find (token), std::string::npos) << "the token is in the file's bytes";
        EXPECT_EQ (readSessionFile(), saved);
    }
    else if (step == "reopen")
    {
        juce::String diagnostic;
        EXPECT_EQ (readSessionFile (&diagnostic), saved) << diagnostic;
    }
    else if (step == "keyring lost")
    {
        juce::String diagnostic;
        EXPECT_EQ (readSessionFile (&diagnostic), std::make_pair (juce::String(), juce::String()));
        EXPECT_EQ (diagnostic, "Saved session could not be read: invalid format.");

        ASSERT_TRUE (writeSessionFile (user, "tok-after"));
        EXPECT_EQ (readSessionFile(), std::make_pair (user, juce::String ("tok-after")));
    }
    else
    {
        FAIL() << "unknown step " << step;
    }

    EXPECT_FALSE (platform::sessionKeyFile().exists()) << "the key went to a file although the keyring answered";
}
} // namespace

TEST (AccountFilesSecretService, TheKeyLivesInTheKeyringAndOnlyThereOpensTheFile)
{
    if (const auto step = environment ("QORM_TEST_KEYRING_STEP"); ! step.empty())
        return runStep (step);

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    TempHome home;

    auto run = [&] (const PrivateSecretService& keyring, const char* step)
    {
        const auto child = runProgramWithEnvironment (
            { self, std::string ("--gtest_filter=") + test->test_suite_name() + "." + test->name() },
            { { "QORM_TEST_KEYRING_STEP", step },
              { "QORM_TEST_KEYRING_HOME", home.folder().getFullPathName().toStdString() },
              { "QORM_TEST_KEYRING_BUS", keyring.busAddress() } },
            60000);
        EXPECT_TRUE (child.started) << "could not run " << self;
        EXPECT_FALSE (child.timedOut) << step << " did not end\n" << child.output;
        EXPECT_EQ (child.exitCode, 0) << "step \"" << step << "\" failed:\n" << child.output;
    };

    {
        PrivateSecretService keyring;
        ASSERT_TRUE (keyring.isRunning()) << "no private Secret Service: " << keyring.problem();
        run (keyring, "seal");
        run (keyring, "reopen");     // a new process finds the key again
    }

    EXPECT_TRUE (sessionFile().existsAsFile());
    EXPECT_FALSE (platform::sessionKeyFile().exists());

    // Another keyring (another login, another machine) holds no key for this file.
    PrivateSecretService other;
    ASSERT_TRUE (other.isRunning()) << "no private Secret Service: " << other.problem();
    run (other, "keyring lost");
}
