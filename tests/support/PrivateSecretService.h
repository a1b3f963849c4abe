#pragma once

#include "tests/support/BuiltProgram.h"

#include <string>
#include <sys/types.h>

namespace qorm::test
{
// A private D-Bus session bus with an unlocked gnome-keyring-daemon on it: the
// desktop's Secret Service for code under test, run in a child process that gets
// busAddress() as its DBUS_SESSION_BUS_ADDRESS. This process never connects to it
// (GLib would end a process whose bus goes away). Each instance has its own empty
// keyring; both daemons are stopped by stop() or the destructor.
class PrivateSecretService
{
public:
    PrivateSecretService();
    ~PrivateSecretService();

    bool isRunning() const noexcept { return running; }
    const std::string& problem() const noexcept { return why; }     // why it is not running
    const std::string& busAddress() const noexcept { return address; }

    // Locks the keyring and starts the desktop's prompter on the bus (showing on the X
    // display the tests run on): a program that asks the service to unlock the keyring
    // then waits on a prompt nobody answers. False, with problem(), when it cannot.
    bool lockBehindUnansweredPrompt();

    void stop();

private:
    bool startBus();
    bool startKeyring();
    bool waitForSecretsOnTheBus();
    std::string logOf (const std::string& name) const;

    std::string folder, address, why;
    pid_t busPid = -1, keyringPid = -1, prompterPid = -1;
    int busOutput = -1;
    bool running = false;

    PrivateSecretService (const PrivateSecretService&) = delete;
    PrivateSecretService& operator= (const PrivateSecretService&) = delete;
};
} // namespace qorm::test
