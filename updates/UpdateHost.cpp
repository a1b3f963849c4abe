/*
 * Shares one UpdateClient across the process: the free functions forward to it, and
 * UpdateClientUser objects count who still needs it. The client is built at the first call that
 * reaches it. When the count falls to zero only its thread stops; the client and its registration
 * stay, so a later request can start the thread again.
 */
#include "updates/UpdateHost.h"

#include "updates/UpdateClient.h"

#include <mutex>

namespace qorm::updates
{
namespace
{
// Lives until the process ends (or the plug-in library is unloaded), which stops its
// thread if it still runs.
UpdateClient& processClient()
{
    static UpdateClient client (UpdateClient::processEnvironment());
    return client;
}

std::mutex usersMutex;
int users = 0;
} // namespace

void registerUpdateHost() { processClient().registerHost(); }
bool isRegisteredUpdateHost() { return processClient().isRegisteredHost(); }
bool wasUpdateHostRegistrationRequested() { return processClient().wasRegistrationRequested(); }
void checkNow() { processClient().checkNow(); }
bool automaticDownloadsEnabled() { return processClient().automaticDownloadsEnabled(); }
bool isUpdateThreadRunning() { return processClient().isWorkerRunning(); }

void setAutomaticDownloads (bool enabled, std::function<void (bool)> completion)
{
    processClient().setAutomaticDownloads (enabled, std::move (completion));
}

UpdateClientUser::UpdateClientUser()
{
    const std::lock_guard<std::mutex> guard (usersMutex);
    ++users;
}

UpdateClientUser::~UpdateClientUser()
{
    const std::lock_guard<std::mutex> guard (usersMutex);
    // usersMutex is held until the thread has ended, so a user constructed meanwhile waits here.
    if (--users == 0)
        processClient().stopWorker();
}
} // namespace qorm::updates
