#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Account tests never reach the desktop's real keyring, and never start a session
// bus of their own through X11: the session bus they see does not exist, so the
// session key lives in the key file. The keyring tests run their children on a
// private bus instead.
class NoDesktopKeyring : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qorm-tests/no-session-bus", 1);
    }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment (new NoDesktopKeyring);
} // namespace
