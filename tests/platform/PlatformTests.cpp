/*
 * Checks the platform layer against the real file system and process model: exclusion by lock name
 * inside one process and between two, hex text from the random source, and the permissions of
 * private files. The tests that enter locks or write private files build a TempHome before
 * anything else. Locks are entered and left by hand, and one is free again once its exits match
 * its successful enters. The cross-process test forks, probes the lock file directly in the child
 * and reads the verdict from the child's exit status.
 */
#include "platform/AppFolders.h"
#include "platform/NamedLock.h"
#include "platform/SecureRandom.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qorm::platform;

TEST (NamedLock, ExcludesASecondHolderInTheSameProcess)
{
    qorm::test::TempHome home;
    NamedLock first ("qorm-test-lock"), second ("qorm-test-lock"), other ("qorm-other-lock");

    ASSERT_TRUE (first.enter (0));
    EXPECT_FALSE (second.enter (0));
    EXPECT_FALSE (second.enter (30));
    EXPECT_TRUE (other.enter (0)) << "different names do not exclude each other";
    EXPECT_TRUE (first.enter (0)) << "entering a held object again only counts";
    // Two successful enters need two exits. After this one the count is still one, so second stays
    // locked out until the next.
    first.exit();
    EXPECT_FALSE (second.enter (0));
    first.exit();
    EXPECT_TRUE (second.enter (0));
    second.exit();
}

TEST (NamedLock, AWaitingHolderGetsTheLockWhenItIsLeft)
{
    qorm::test::TempHome home;
    NamedLock first ("qorm-wait-lock");
    ASSERT_TRUE (first.enter (0));

    std::atomic<bool> got { false };
    std::thread waiter ([&] {
        NamedLock second ("qorm-wait-lock");
        got = second.enter (5000);
    });
    // Gives the thread time to reach its enter call. 50 ms is far below the 5000 ms it may wait,
    // so it cannot have given up by now.
    juce::Thread::sleep (50);
    EXPECT_FALSE (got.load());
    first.exit();
    waiter.join();
    EXPECT_TRUE (got.load());
}

TEST (NamedLock, ExcludesAnotherProcess)
{
    qorm::test::TempHome home;
    NamedLock lock ("qorm-process-lock");
    ASSERT_TRUE (lock.enter (0));

    const auto child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // A new process: only the file lock stands between it and the lock.
        const int fd = ::open (NamedLock::lockFileFor ("qorm-process-lock").getFullPathName().toRawUTF8(), O_RDWR);
        // A flock belongs to the open file description, so opening the file anew makes the child a
        // real rival. LOCK_NB lets it fail at once instead of hanging the test.
        const bool took = fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0;
        ::_exit (took ? 1 : 0);
    }
    int status = 0;
    ::waitpid (child, &status, 0);
    EXPECT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the other process took the lock";
    lock.exit();
}

TEST (NamedLock, NamesNeverReachOutsideTheLockFolder)
{
    const auto folder = NamedLock::lockFileFor ("plain").getParentDirectory();
    for (auto name : { "../../etc/passwd", "/abs/path", "..", "a/b", "" })
        EXPECT_EQ (NamedLock::lockFileFor (name).getParentDirectory(), folder) << name;
}

TEST (SecureRandom, GivesFreshHexText)
{
    std::set<juce::String> seen;
    for (int i = 0; i < 50; ++i)
    {
        const auto hex = secureRandomHex (16);
        EXPECT_EQ (hex.length(), 32);
        EXPECT_TRUE (hex.containsOnly ("0123456789abcdef"));
        seen.insert (hex);
    }
    // The set drops duplicates, so 50 entries mean that no two draws were alike.
    EXPECT_EQ (seen.size(), 50u);
    EXPECT_TRUE (secureRandomHex (0).isEmpty());
}

TEST (AppFolders, PrivateFilesAreForTheUserOnly)
{
    qorm::test::TempHome home;
    const auto file = userDataFolder().getChildFile ("secret.dat");
    ASSERT_TRUE (writePrivateFile (file, juce::String ("token")));
    EXPECT_EQ (file.loadFileAsString(), "token");
    EXPECT_TRUE (isPrivateToUser (file));
    EXPECT_TRUE (isPrivateToUser (file.getParentDirectory()));

    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits that stat also puts into st_mode.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ASSERT_EQ (::stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    ASSERT_TRUE (writePrivateFile (file, juce::String ("replaced")));
    EXPECT_EQ (file.loadFileAsString(), "replaced");
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 1) << "no temporary left behind";
}
