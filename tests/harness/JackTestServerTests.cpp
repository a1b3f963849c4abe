#include "tests/support/AudioTestDevices.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>

namespace qorm
{
// JACK's registry keeps a killed server's entry, and holds eight: servers that a crash
// or a time-out killed must not use up the machine's slots for the next runs.
TEST (JackTestServer, ServersKilledOutrightLeaveTheNextOnesRoomToStart)
{
    for (int round = 0; round < 10; ++round)
    {
        test::JackTestServer server;
        ASSERT_TRUE (server.isRunning()) << "round " << round;
        ::kill (server.serverProcess(), SIGKILL);
        int status = 0;
        ::waitpid (server.serverProcess(), &status, 0);
    }
    // One that ends as it should takes back what the last killed one left.
    test::JackTestServer last;
    EXPECT_TRUE (last.isRunning());
}
} // namespace qorm
