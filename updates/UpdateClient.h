#pragma once

#include "updates/UpdateInstallation.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qorm::platform { class UpdateHostEvent; }

namespace qorm::updates
{
// The program's side of the outside updater: an installed host registers once, so
// the updater knows it runs; the editor asks for an update check, which the thread
// "QORM update control" hands to the updater as the request file "check-now" (and by
// starting the install's own updater program); the automatic-downloads choice is kept
// in a small per-user file the updater reads. Without an updater all of it is quiet.
//
// Callable from any thread. Work that touches files runs on the thread, which starts
// with the first request and ends with stopWorker() or the destructor, each of which
// returns once the file operation under way is done.
class UpdateClient
{
public:
    struct Environment
    {
        std::function<juce::File()> module;   // the running program or plug-in library
        InstallLayout layout;
        juce::File updatesFolder;             // the per-user "updates" folder
        juce::File hostExecutable;            // the host's program, passed to the updater
        // Starts the program with the arguments, without a shell; true when it started.
        std::function<bool (const juce::File& program, const juce::StringArray& arguments)> launch;
    };

    // This process: its module, the standard install folders, the per-user folder.
    static Environment processEnvironment();

    explicit UpdateClient (Environment);
    // Pending preference changes are answered false, here and on this thread.
    ~UpdateClient();

    // Once per client; later calls do nothing. Only a host that runs from its install
    // location opens its update-host event and becomes a registered host.
    void registerHost();
    bool isRegisteredHost() const noexcept { return registered.load(); }   // test seam
    bool wasRegistrationRequested() const noexcept { return registrationRequested.load(); }   // test seam

    // In a registered host: asks the thread to write "check-now" and start the
    // install's updater when it has one. Otherwise nothing.
    void checkNow();

    // The last known choice; the file is read once, at first use (false when it cannot
    // be read).
    bool automaticDownloadsEnabled();

    // Queues the change; the thread writes the file and calls the completion with
    // whether it was saved. An unsaved change leaves the known choice as it was.
    void setAutomaticDownloads (bool enabled, std::function<void (bool saved)> completion);

    // Ends the thread, answering pending changes false; the next request starts it anew.
    void stopWorker();
    bool isWorkerRunning() const;   // test seam

    static juce::File preferencesFile (const juce::File& updatesFolder);   // "preferences.json"
    static juce::File checkNowFile (const juce::File& updatesFolder);      // "check-now"

    // The updater's command line after its program: "--bootstrap", "--host-executable"
    // and the host's program, "--report-events".
    static juce::StringArray updaterArguments (const juce::File& hostExecutable);

private:
    class Worker;
    struct PendingChange
    {
        bool enabled = false;
        std::function<void (bool)> completion;
    };

    void wakeWorker();
    void serve (const Worker& worker);
    void requestCheck();
    bool savePreference (bool enabled);
    void loadPreferenceOnce();

    const Environment environment;

    std::once_flag registration;
    std::atomic<bool> registrationRequested { false }, registered { false };
    InstalledHost installedHost;          // written once under `registration`
    std::unique_ptr<platform::UpdateHostEvent> hostEvent;

    std::atomic<bool> checkRequested { false };
    std::mutex queueMutex;
    std::deque<PendingChange> pending;

    std::once_flag preferenceLoad;
    std::atomic<bool> automaticDownloads { false };

    mutable std::mutex workerMutex;
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (UpdateClient)
};
} // namespace qorm::updates
