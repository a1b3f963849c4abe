/*
 * Drives the update client in a temporary home, with a made-up install and, in most tests, a
 * launcher that only records calls. A client first registers as a host, which holds an event file
 * that an updater can see, and only then does checkNow have an effect. The check request and the
 * preference changes are carried out on a worker thread, so tests pump messages until a file or a
 * completion arrives. Stopping or destroying a client ends that thread and answers the changes
 * still waiting. One test starts a real script through the platform launcher, and the last uses
 * the process-wide functions, whose thread lives as long as their users.
 */
#include "updates/UpdateClient.h"
#include "updates/UpdateHost.h"

#include "platform/AppFolders.h"
#include "platform/ProcessLauncher.h"
#include "platform/UpdateHostEvent.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qorm;
using namespace qorm::updates;

namespace
{
struct Launch
{
    juce::File program;
    juce::StringArray arguments;
};

// A home of its own, an install of the plug-in in a folder the test names standard,
// and a launcher that only notes what it was asked to start.
struct Installation
{
    // Must stay the first member: the folders below are initialised in declaration order and need
    // the temporary home to exist already.
    test::TempHome home;
    juce::File root = home.folder().getChildFile ("install");
    juce::File pluginFolder = root.getChildFile ("vst3");
    juce::File module = pluginFolder.getChildFile ("QORM.vst3/Contents/x86_64-linux/QORM.so");
    juce::File updatesFolder = platform::userDataFolder().getChildFile ("updates");

    // Guards launches and currentModule, which the client's callbacks may use on another thread
    // than the test's.
    std::mutex mutex;
    std::vector<Launch> launches;
    std::atomic<int> moduleLookups { 0 };
    juce::File currentModule = module;

    Installation()
    {
        module.create();
        module.replaceWithText ("library");
    }

    // The callbacks keep a pointer to this object, so an Installation has to outlive every client
    // made from it. Nothing is really started: launch notes the call and reports success.
    UpdateClient::Environment environment()
    {
        UpdateClient::Environment e;
        e.module = [this]
        {
            ++moduleLookups;
            const std::lock_guard<std::mutex> l (mutex);
            return currentModule;
        };
        e.layout.pluginFolders.add (pluginFolder);
        e.layout.programFolders.add (root.getChildFile ("opt"));
        e.updatesFolder = updatesFolder;
        e.hostExecutable = juce::File ("/usr/bin/some-host");
        e.launch = [this] (const juce::File& program, const juce::StringArray& arguments)
        {
            const std::lock_guard<std::mutex> l (mutex);
            launches.push_back ({ program, arguments });
            return true;
        };
        return e;
    }

    // Returns a copy taken under the lock, so the caller can index it while the worker adds more.
    std::vector<Launch> launched()
    {
        const std::lock_guard<std::mutex> l (mutex);
        return launches;
    }

    void useModule (const juce::File& f)
    {
        const std::lock_guard<std::mutex> l (mutex);
        currentModule = f;
    }

    static void makeProgram (const juce::File& file, const juce::String& script = "#!/bin/sh\nexit 0\n")
    {
        file.getParentDirectory().createDirectory();
        // Written without a byte order mark and with plain line feeds, because either a mark
        // before "#!" or a carriage return after "/bin/sh" would keep the system from finding the
        // interpreter.
        file.replaceWithText (script, false, false, "\n");
        ::chmod (file.getFullPathName().toRawUTF8(), 0755);
    }
};

// Waits until the thread has written the request (or the time is up).
bool checkNowWritten (const juce::File& updatesFolder, int timeoutMs = 3000)
{
    return test::pumpMessagesUntil ([&] { return UpdateClient::checkNowFile (updatesFolder).existsAsFile(); }, timeoutMs);
}

// The outcome of one preference change, waited for on the test's thread.
struct Saved
{
    std::atomic<int> calls { 0 };
    std::atomic<bool> saved { false };
    std::mutex mutex;
    juce::String threadName;

    std::function<void (bool)> completion()
    {
        return [this] (bool ok)
        {
            {
                const std::lock_guard<std::mutex> l (mutex);
                // JUCE has no thread object for threads it did not start, the main thread among
                // them, so a completion run there is recorded by the fallback text.
                threadName = juce::Thread::getCurrentThread() != nullptr ? juce::Thread::getCurrentThread()->getThreadName()
                                                                         : juce::String ("not a JUCE thread");
            }
            saved = ok;
            // Counted last, because arrived() waits on this counter. Once it returns true, the
            // result and the thread name are already in place.
            ++calls;
        };
    }

    bool arrived() { return test::pumpMessagesUntil ([this] { return calls.load() > 0; }, 5000); }
};

// Makes a folder refuse new files even to root (the tests may run as root): the
// permission bits for others, plus the immutable flag where root ignores them.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder (const juce::File& f) : folder (f)
    {
        ::chmod (path(), 0500);
        // Root passes permission checks whatever the mode bits say, so only the immutable flag can
        // stop it. The result is kept so that the destructor clears only a flag that was really
        // set.
        if (::geteuid() == 0)
            immutable = setImmutable (true);
    }

    ~ReadOnlyFolder()
    {
        // The flag has to go first, since the mode of an immutable folder cannot be changed. Left
        // behind, it would also keep the temporary home from being deleted.
        if (immutable)
            setImmutable (false);
        ::chmod (path(), 0700);
    }

    // Finds out by trying to create a file, because the file system or missing privileges may have
    // prevented the flag from being set. The test skips itself when this is false.
    bool refusesWrites() const
    {
        const auto probe = folder.getChildFile ("probe");
        const int fd = ::open (probe.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
        if (fd < 0)
            return true;
        ::close (fd);
        probe.deleteFile();
        return false;
    }

private:
    // The pointer leads into the path string held by the folder member, so it stays valid as long
    // as this object does.
    const char* path() const { return folder.getFullPathName().toRawUTF8(); }

    bool setImmutable (bool on)
    {
        const int fd = ::open (path(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        // The current flags are read first and one bit is changed, so the folder's other
        // attributes survive. If the read fails, nothing is written back and the result is false.
        bool ok = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close (fd);
        return ok;
    }

    juce::File folder;
    bool immutable = false;
};

} // namespace

// Registration looks at where the module lies: a bundle has to be under a plug-in folder and the
// program under a program folder. The event file carries the format in its name, so VST3 and
// Standalone hosts are told apart.
TEST (UpdateClient, RegistersOnceAndOnlyFromTheInstallLocation)
{
    Installation install;
    {
        UpdateClient client (install.environment());
        EXPECT_FALSE (platform::UpdateHostEvent::isHeld (install.updatesFolder, "VST3"));
        client.registerHost();
        client.registerHost();
        EXPECT_TRUE (client.isRegisteredHost());
        // The lookup counter shows that the second registerHost did not even ask for the module
        // again.
        EXPECT_EQ (install.moduleLookups.load(), 1) << "the second call does nothing";

        const auto event = platform::UpdateHostEvent::fileFor (install.updatesFolder, "VST3");
        EXPECT_EQ (event.getFileName(), "com.qorm.update.host.VST3");
        EXPECT_TRUE (platform::UpdateHostEvent::isHeld (install.updatesFolder, "VST3")) << "an updater sees the host";
        struct stat info {};
        ASSERT_EQ (::stat (event.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0644u) << "readable by everyone";

        // Another host process of the same format holds the event at the same time.
        UpdateClient secondProcess (install.environment());
        secondProcess.registerHost();
        EXPECT_TRUE (secondProcess.isRegisteredHost());
    }
    // Both clients are gone after the block above, and with them their holds on the file.
    EXPECT_FALSE (platform::UpdateHostEvent::isHeld (install.updatesFolder, "VST3")) << "released with the last host";

    const auto elsewhere = install.root.getChildFile ("Downloads/QORM.vst3/Contents/x86_64-linux/QORM.so");
    elsewhere.create();
    const auto program = install.root.getChildFile ("opt/getQORM");
    program.create();
    const auto strayProgram = install.root.getChildFile ("bin/getQORM");
    strayProgram.create();

    const struct { const char* name; juce::File module; bool registered; juce::String format; } cases[] = {
        { "a bundle outside the plug-in folders", elsewhere, false, "VST3" },
        { "the standalone program where it is installed", program, true, "Standalone" },
        { "the standalone program elsewhere", strayProgram, false, "Standalone" },
        { "no module", juce::File(), false, "VST3" },
    };
    for (const auto& c : cases)
    {
        install.useModule (c.module);
        // Each row's client is destroyed at the end of its pass, so its hold cannot count for the
        // next row.
        UpdateClient client (install.environment());
        client.registerHost();
        EXPECT_EQ (client.isRegisteredHost(), c.registered) << c.name;
        EXPECT_EQ (platform::UpdateHostEvent::isHeld (install.updatesFolder, c.format), c.registered) << c.name;
    }

    // Once means once: a first call outside the install is not made up for later.
    install.useModule (elsewhere);
    UpdateClient client (install.environment());
    client.registerHost();
    // The module now lies in the right place, yet the refused first attempt has already used up
    // this client's registration.
    install.useModule (install.module);
    client.registerHost();
    EXPECT_FALSE (client.isRegisteredHost());
}

// The request file is written for any registered host, but a program is started only if it is a
// real executable file beside the module. A copy in the updates folder, or a link leading there,
// is not started.
TEST (UpdateClient, CheckNowAsksOnlyTheInstallsOwnUpdater)
{
    Installation install;
    const auto besideModule = install.module.getSiblingFile (updaterProgramName());
    const auto planted = install.updatesFolder.getChildFile (updaterProgramName());

    {
        UpdateClient client (install.environment());
        client.checkNow();
        // Nothing is expected here, so the wait always runs its full time and is kept to 300 ms.
        EXPECT_FALSE (checkNowWritten (install.updatesFolder, 300)) << "no request before registration";
        EXPECT_FALSE (client.isWorkerRunning());
    }

    // The rows run in order and share one install: the planted program stays for all later rows,
    // and the rows that need a different file beside the module delete the old one first.
    const struct
    {
        const char* name;
        std::function<void()> arrange;
        bool launched;
    } cases[] = {
        { "no updater anywhere", [] {}, false },
        { "an updater planted in the updates folder", [&] { Installation::makeProgram (planted); }, false },
        { "the install's updater a link into the updates folder",
          [&] { Installation::makeProgram (planted); besideModule.deleteFile(); planted.createSymbolicLink (besideModule, true); },
          false },
        { "the install's updater not executable",
          [&] { besideModule.deleteFile(); besideModule.replaceWithText ("#!/bin/sh\n", false, false, "\n"); ::chmod (besideModule.getFullPathName().toRawUTF8(), 0644); },
          false },
        { "the install's updater", [&] { besideModule.deleteFile(); Installation::makeProgram (besideModule); }, true },
    };

    for (const auto& c : cases)
    {
        // A request left by the previous row would satisfy the wait below at once.
        UpdateClient::checkNowFile (install.updatesFolder).deleteFile();
        c.arrange();
        const auto before = install.launched().size();

        UpdateClient client (install.environment());
        client.registerHost();
        ASSERT_TRUE (client.isRegisteredHost()) << c.name;
        client.checkNow();
        EXPECT_TRUE (checkNowWritten (install.updatesFolder)) << c.name;
        // The launch can follow the written request, so this gives an unwanted one time to show
        // before the worker is stopped and the launches are counted.
        test::pumpMessagesFor (100);
        client.stopWorker();

        const auto launches = install.launched();
        ASSERT_EQ (launches.size() - before, c.launched ? 1u : 0u) << c.name;
        if (c.launched)
        {
            EXPECT_EQ (launches.back().program, besideModule);
            EXPECT_EQ (launches.back().arguments,
                       juce::StringArray ({ "--bootstrap", "--host-executable", "/usr/bin/some-host", "--report-events" }));
        }
    }
}

// Uses the real launcher with a script that writes down what it receives. The folder name contains
// a space, so the program path is tested along with the arguments.
TEST (UpdateClient, StartsTheUpdaterWithoutAShell)
{
    test::TempHome home;
    const auto folder = home.folder().getChildFile ("an install");
    const auto report = folder.getChildFile ("arguments.txt");
    const auto descriptors = folder.getChildFile ("descriptors.txt");
    const auto updater = folder.getChildFile (updaterProgramName());
    // A descriptor opened without close-on-exec, as library code may leave one.
    const int inheritable = ::open ("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which would say nothing about a leaked descriptor.
    ASSERT_GE (inheritable, 3);
    // The script looks up the descriptor's number under its own process in /proc and writes that
    // answer before the arguments, so descriptors.txt is complete by the time arguments.txt has
    // content.
    Installation::makeProgram (updater, "#!/bin/sh\n"
                                        "if [ -e /proc/$$/fd/" + juce::String (inheritable) + " ]; then echo leaked; else echo clean; fi > '"
                                            + descriptors.getFullPathName() + "'\n"
                                        "for a in \"$@\"; do echo \"$a\"; done > '" + report.getFullPathName() + "'\n");

    // A shell would split the path at its space and run the command substitution, which would
    // create a file named "injected".
    const juce::StringArray arguments { "--host-executable", "/a host/with spaces", "$(touch injected)", "--report-events" };
    ASSERT_TRUE (platform::launchDetachedProcess (updater, arguments));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return report.existsAsFile() && report.getSize() > 0; }, 5000));
    // The report can be seen with only its first lines in it, so the script gets a moment to write
    // the rest.
    test::pumpMessagesFor (100);

    juce::StringArray lines;
    lines.addLines (report.loadFileAsString().trimEnd());
    EXPECT_EQ (lines, arguments) << "each argument arrives whole, as given";
    EXPECT_FALSE (folder.getChildFile ("injected").exists());
    EXPECT_EQ (descriptors.loadFileAsString().trim(), "clean") << "the updater gets none of our descriptors";
    ::close (inheritable);
    // Together with the check above this covers both folders the script may have run in, the
    // install's and the test's.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("injected").exists());

    EXPECT_FALSE (platform::launchDetachedProcess (folder.getChildFile ("missing"), {}));
}

TEST (UpdateClient, AutomaticDownloadsChoiceIsKeptPerUser)
{
    Installation install;
    const auto file = UpdateClient::preferencesFile (install.updatesFolder);
    {
        UpdateClient client (install.environment());
        EXPECT_FALSE (client.automaticDownloadsEnabled()) << "nothing saved yet";

        Saved outcome;
        client.setAutomaticDownloads (true, outcome.completion());
        ASSERT_TRUE (outcome.arrived());
        EXPECT_TRUE (outcome.saved.load());
        EXPECT_EQ (outcome.threadName, "QORM update control") << "the completion runs on the update thread";
        EXPECT_TRUE (client.automaticDownloadsEnabled());
        // The type is checked as well as the value, since a string "true" would be refused on
        // reading, as the list further down shows.
        EXPECT_TRUE (juce::JSON::parse (file)["automatic_downloads"].isBool());
        EXPECT_TRUE ((bool) juce::JSON::parse (file)["automatic_downloads"]);
    }
    {
        UpdateClient later (install.environment());
        EXPECT_TRUE (later.automaticDownloadsEnabled()) << "read back from the file";
        file.replaceWithText (R"({"schema_version": 1, "automatic_downloads": false})");
        // The file now says false, but this client answered once before and keeps the value it
        // read then.
        EXPECT_TRUE (later.automaticDownloadsEnabled()) << "the file is read once";
    }

    // Each text fails in its own way: no JSON, another schema version, a string in place of a
    // bool, and an array at the top. All of them count as nothing saved, so the answer is false.
    for (const auto* text : { "not json", R"({"schema_version": 2, "automatic_downloads": true})",
                              R"({"schema_version": 1, "automatic_downloads": "true"})", "[true]" })
    {
        file.replaceWithText (text);
        UpdateClient client (install.environment());
        EXPECT_FALSE (client.automaticDownloadsEnabled()) << text;
    }
}

TEST (UpdateClient, AChangeThatCannotBeSavedKeepsTheOldChoice)
{
    Installation install;
    UpdateClient client (install.environment());
    Saved first;
    client.setAutomaticDownloads (true, first.completion());
    ASSERT_TRUE (first.arrived() && first.saved.load());

    // Declared after the install so that it is destroyed first and the folder is writable again
    // when the temporary home is cleared away.
    ReadOnlyFolder readOnly (install.updatesFolder);
    if (! readOnly.refusesWrites())
        GTEST_SKIP() << "this system lets the test write into any folder";

    Saved second;
    client.setAutomaticDownloads (false, second.completion());
    ASSERT_TRUE (second.arrived());
    // A failed save is still answered, with false, and neither the value in memory nor the file
    // has moved from true.
    EXPECT_FALSE (second.saved.load());
    EXPECT_TRUE (client.automaticDownloadsEnabled()) << "the old value stays";
    EXPECT_TRUE ((bool) juce::JSON::parse (UpdateClient::preferencesFile (install.updatesFolder))["automatic_downloads"]);
}

TEST (UpdateClient, EndsPromptlyWhileWaitingOrWriting)
{
    Installation install;
    {
        UpdateClient client (install.environment());
        Saved outcome;
        client.setAutomaticDownloads (true, outcome.completion());
        ASSERT_TRUE (outcome.arrived());
        test::pumpMessagesFor (50);   // the thread is back waiting

        // The worker would wait for ever; the bound leaves room for a loaded machine.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        client.stopWorker();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0) << "while it waits";
    }
    {
        // The counters are declared before the client because the callbacks refer to them and
        // still run while it is being destroyed.
        std::atomic<int> answered { 0 }, saved { 0 };
        auto client = std::make_unique<UpdateClient> (install.environment());
        client->registerHost();
        for (int i = 0; i < 2000; ++i)
        {
            if (i % 200 == 0)
                client->checkNow();
            client->setAutomaticDownloads (i % 2 == 0, [&] (bool ok) { ++answered; saved += ok ? 1 : 0; });
        }
        // Waits for the first answer, so that the client is stopped in the middle of its work and
        // not before it began.
        test::pumpMessagesUntil ([&] { return answered.load() > 0; }, 2000);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        // Destruction answers all outstanding changes before it returns, which is why the count
        // can be compared right after it without another wait.
        client.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0) << "while it writes";
        EXPECT_EQ (answered.load(), 2000) << "every change is answered once, unsaved ones with false";
        EXPECT_LT (saved.load(), 2000) << "the rest was not written after the stop";
    }
}

// These functions share one client for the whole process and use its real surroundings, so the
// test program does not qualify as a host. Preferences can still be saved without registration.
TEST (UpdateClient, ProcessThreadEndsWithTheLastUser)
{
    test::TempHome home;
    EXPECT_FALSE (isRegisteredUpdateHost());
    registerUpdateHost();
    EXPECT_TRUE (wasUpdateHostRegistrationRequested());
    EXPECT_FALSE (isRegisteredUpdateHost()) << "a test program is not an installed host";
    checkNow();
    EXPECT_FALSE (isUpdateThreadRunning()) << "an unregistered process asks nothing";

    {
        // Each UpdateClientUser object counts as one user. The third comes and goes without
        // effect, and the thread ends when the last two leave the block.
        UpdateClientUser first, second;
        Saved outcome;
        setAutomaticDownloads (true, outcome.completion());
        ASSERT_TRUE (outcome.arrived());
        EXPECT_TRUE (outcome.saved.load());
        EXPECT_TRUE (automaticDownloadsEnabled());
        EXPECT_EQ (outcome.threadName, "QORM update control");
        EXPECT_TRUE (isUpdateThreadRunning());
        {
            UpdateClientUser third;
        }
        EXPECT_TRUE (isUpdateThreadRunning()) << "others still use it";
    }
    EXPECT_FALSE (isUpdateThreadRunning()) << "gone with the last user";

    // A later request starts it again.
    UpdateClientUser again;
    Saved outcome;
    setAutomaticDownloads (false, outcome.completion());
    ASSERT_TRUE (outcome.arrived());
    EXPECT_FALSE (automaticDownloadsEnabled());
    EXPECT_TRUE (isUpdateThreadRunning());
}
