#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace qorm::test
{
// Tests that save a session never reach the desktop's real keyring (a locked one asks
// for an unlock and waits for ever), and never start a session bus of their own
// through X11: the session bus they see does not exist, so the session key lives in
// the key file. Registered as a global environment, so it is set before any thread
// or GLib connection exists. The keyring tests run their children on a private bus.
class NoDesktopKeyring : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qorm-tests/no-session-bus", 1);
    }
};
} // namespace qorm::test
