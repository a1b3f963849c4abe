#pragma once

#include <functional>

namespace qorm::updates
{
// The process's update client (see UpdateClient): one per process, shared by every
// processor and editor in it.

// Once per process; later calls do nothing. Only a host running from its install
// location becomes a registered update host.
void registerUpdateHost();
bool isRegisteredUpdateHost();   // test seam
// Whether registerUpdateHost has run in this process, registered or not.
bool wasUpdateHostRegistrationRequested();   // test seam

// In a registered host, asks the updater to check for updates now; otherwise nothing.
void checkNow();

// The last known automatic-downloads choice of this user.
bool automaticDownloadsEnabled();

// Saves the choice on the update thread and calls the completion there with whether
// it was saved; callers post the result to their own thread.
void setAutomaticDownloads (bool enabled, std::function<void (bool saved)> completion);

// Whether the update thread runs now: it starts with a request and ends with the
// last user below.
bool isUpdateThreadRunning();   // test seam

// Carried by the objects that use the update client (the processors): the update
// thread stops once the last of them is gone, and starts again with a later request.
class UpdateClientUser
{
public:
    UpdateClientUser();
    ~UpdateClientUser();

    UpdateClientUser (const UpdateClientUser&) = delete;
    UpdateClientUser& operator= (const UpdateClientUser&) = delete;
};
} // namespace qorm::updates
