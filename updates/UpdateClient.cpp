/*
 * Carries requests from any thread to one lazily started worker that does the file work. A check
 * request is a single atomic flag, so several asked for in quick succession merge into one, while
 * preference changes queue up with their own completions. The worker empties both in serve() and
 * sleeps until wakeWorker() notifies it. workerMutex guards the thread's lifetime and queueMutex
 * the queue, and completions run with queueMutex released. checkNow() has no effect until
 * registerHost() has recognised an installed host and opened its event.
 */
#include "updates/UpdateClient.h"

#include "core/JsonValues.h"
#include "platform/AppFolders.h"
#include "platform/ModuleFile.h"
#include "platform/ProcessLauncher.h"
#include "platform/UpdateHostEvent.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace qorm::updates
{
namespace
{
constexpr juce::int64 maxPreferencesBytes = 65536;
constexpr int filePermissions = S_IRUSR | S_IWUSR;

// Judged on real paths, so neither ".." nor a link leads out of or into the folder.
bool isInside (const juce::File& file, const juce::File& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const auto f = fs::weakly_canonical (file.getFullPathName().toStdString(), error);
    // Callers refuse a program that lies inside, so a path that cannot be resolved counts as
    // inside and is refused too.
    if (error)
        return true;
    const auto d = fs::weakly_canonical (folder.getFullPathName().toStdString(), error);
    if (error)
        return true;
    // Compares whole path components: for the folder /a/b, the file /a/b/x is inside, while
    // /a/bc/x differs at "b" against "bc" and is not. The folder itself counts as inside.
    const auto [a, b] = std::mismatch (d.begin(), d.end(), f.begin(), f.end());
    return a == d.end();
}

bool isExecutableFile (const juce::File& file)
{
    return file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
}

// Creates the parent folder first, so the first write for a new user works. The file is readable
// and writable by its owner alone, and an empty text gives an empty file.
bool writeAtomically (const juce::File& file, const juce::String& text)
{
    return platform::createFolder (file.getParentDirectory())
           && platform::replaceFileAtomically (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), filePermissions);
}
} // namespace

class UpdateClient::Worker : public juce::Thread
{
public:
    explicit Worker (UpdateClient& c) : juce::Thread ("QORM update control"), client (c) {}
    // Waits without a time limit, because the running thread uses this object and the client and
    // must have ended before they go.
    ~Worker() override { stopThread (-1); }

    void run() override
    {
        while (! threadShouldExit())
        {
            client.serve (*this);
            // A notify() that comes while serve() is still busy is remembered, so this wait then
            // returns at once. A request added just after serve() found the queue empty is
            // therefore not lost.
            wait (-1);
        }
    }

private:
    UpdateClient& client;
};

//==============================================================================
UpdateClient::Environment UpdateClient::processEnvironment()
{
    Environment e;
    e.module = [] { return platform::moduleFileHoldingThisCode(); };
    e.layout = standardInstallLayout();
    e.updatesFolder = platform::userDataFolder().getChildFile ("updates");
    e.hostExecutable = juce::File::getSpecialLocation (juce::File::hostApplicationPath);
    e.launch = [] (const juce::File& program, const juce::StringArray& arguments)
    {
        return platform::launchDetachedProcess (program, arguments);
    };
    return e;
}

juce::File UpdateClient::preferencesFile (const juce::File& updatesFolder)
{
    return updatesFolder.getChildFile ("preferences.json");
}

juce::File UpdateClient::checkNowFile (const juce::File& updatesFolder)
{
    return updatesFolder.getChildFile ("check-now");
}

juce::StringArray UpdateClient::updaterArguments (const juce::File& hostExecutable)
{
    return { "--bootstrap", "--host-executable", hostExecutable.getFullPathName(), "--report-events" };
}

UpdateClient::UpdateClient (Environment e) : environment (std::move (e)) {}

UpdateClient::~UpdateClient()
{
    stopWorker();
}

//==============================================================================
void UpdateClient::registerHost()
{
    std::call_once (registration, [this]
    {
        // Set before the install check, so it tells that registration was tried, even where no
        // installed host is found.
        registrationRequested = true;
        const auto module = environment.module != nullptr ? environment.module() : juce::File();
        auto host = findInstalledHost (module, environment.layout);
        if (host.format.isEmpty())
            return;

        hostEvent = platform::UpdateHostEvent::open (environment.updatesFolder, host.format);
        if (hostEvent == nullptr)
            return;

        // Stored before the flag is raised. checkNow() tests the flag before it wakes the worker,
        // which is why requestCheck() can read installedHost without a lock.
        installedHost = std::move (host);
        registered = true;
    });
}

void UpdateClient::checkNow()
{
    if (! registered.load())
        return;
    // If the thread cannot be started, the flag stays up and the check is served once a later
    // request gets a thread running.
    checkRequested = true;
    wakeWorker();
}

bool UpdateClient::automaticDownloadsEnabled()
{
    loadPreferenceOnce();
    return automaticDownloads.load();
}

void UpdateClient::setAutomaticDownloads (bool enabled, std::function<void (bool)> completion)
{
    {
        const std::lock_guard<std::mutex> guard (queueMutex);
        pending.push_back ({ enabled, std::move (completion) });
    }
    wakeWorker();
}

//==============================================================================
void UpdateClient::wakeWorker()
{
    // Held through notify(), so stopWorker() cannot destroy the thread between its creation and
    // the call.
    const std::lock_guard<std::mutex> guard (workerMutex);
    if (worker == nullptr)
    {
        worker = std::make_unique<Worker> (*this);
        if (! worker->startThread())
        {
            worker.reset();
            return;
        }
    }
    worker->notify();
}

void UpdateClient::stopWorker()
{
    {
        // Held while the thread ends, so a request meanwhile waits for a thread of its own.
        const std::lock_guard<std::mutex> guard (workerMutex);
        if (worker != nullptr)
        {
            // The exit flag goes up before the notify, so a sleeping thread wakes, sees it and
            // leaves; reset() then waits for it in the destructor.
            worker->signalThreadShouldExit();
            worker->notify();
            worker.reset();
        }
    }

    // Taken out under the lock but answered outside it, so a completion can queue another change
    // without blocking on queueMutex.
    std::deque<PendingChange> unanswered;
    {
        const std::lock_guard<std::mutex> guard (queueMutex);
        unanswered.swap (pending);
    }
    for (auto& change : unanswered)
        if (change.completion != nullptr)
            change.completion (false);
}

bool UpdateClient::isWorkerRunning() const
{
    const std::lock_guard<std::mutex> guard (workerMutex);
    return worker != nullptr && worker->isThreadRunning();
}

// On the worker: one file operation at a time, with the exit flag checked between them.
void UpdateClient::serve (const Worker& thread)
{
    while (! thread.threadShouldExit())
    {
        // Cleared before the work, so a check asked for while this one runs gets a pass of its
        // own. Going round again also tests the exit flag before the next file operation.
        if (checkRequested.exchange (false))
        {
            requestCheck();
            continue;
        }

        PendingChange change;
        {
            const std::lock_guard<std::mutex> guard (queueMutex);
            if (pending.empty())
                return;
            // Once removed from the queue, a change is answered by this thread alone; stopWorker()
            // answers what is still queued. No change is answered twice.
            change = std::move (pending.front());
            pending.pop_front();
        }

        const auto saved = savePreference (change.enabled);
        if (change.completion != nullptr)
            change.completion (saved);
    }
}

void UpdateClient::requestCheck()
{
    if (! writeAtomically (checkNowFile (environment.updatesFolder), {}))
        return;

    // Only the install's own updater is ever started: a program found in the per-user
    // or updates folders could have been put there by anyone who can write them.
    const auto& updater = installedHost.updater;
    // findInstalledHost() only works out where the updater would lie, so whether it exists and can
    // be run is settled here.
    if (environment.launch == nullptr || ! isExecutableFile (updater)
        || isInside (updater, environment.updatesFolder) || isInside (updater, platform::userDataFolder()))
        return;

    environment.launch (updater, updaterArguments (environment.hostExecutable));
}

void UpdateClient::loadPreferenceOnce()
{
    std::call_once (preferenceLoad, [this]
    {
        const auto file = preferencesFile (environment.updatesFolder);
        // A missing or oversized file leaves the choice at its initial false.
        if (! file.existsAsFile() || file.getSize() > maxPreferencesBytes)
            return;

        const auto document = parseJsonDocument (file.loadFileAsString());
        const auto value = document["automatic_downloads"];
        // Needs a JSON object, schema version 1 and a real boolean: a value of 1 or the text
        // "true" still reads as false.
        automaticDownloads = isJsonObject (document) && looseEquals (document["schema_version"], 1)
                             && value.isBool() && (bool) value;
    });
}

bool UpdateClient::savePreference (bool enabled)
{
    // Uses up the one load before saving. Otherwise a first load on another thread could finish
    // later and put the file's old choice back over the new one.
    loadPreferenceOnce();

    auto* document = new juce::DynamicObject();
    // Owns the reference-counted object, so it is freed on the failure path as well.
    const juce::var holder (document);
    document->setProperty ("schema_version", 1);
    document->setProperty ("automatic_downloads", enabled);
    if (! writeAtomically (preferencesFile (environment.updatesFolder), juce::JSON::toString (holder)))
        return false;

    automaticDownloads = enabled;
    return true;
}
} // namespace qorm::updates
