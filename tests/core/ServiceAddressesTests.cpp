/*
 * Checks the order in which the service addresses are chosen: built-in defaults, then a JSON file
 * in the user data folder, then addresses set in code, which win over the file.
 */
#include "core/ServiceAddresses.h"
#include "platform/AppFolders.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

using namespace qorm;

TEST (ServiceAddresses, SettingsOverrideTheDefaults)
{
    test::TempHome home;
    resetServiceAddresses();
    EXPECT_EQ (serviceAddresses().api, defaultServiceAddresses().api);

    const auto file = platform::userDataFolder().getChildFile ("service-addresses.json");
    file.getParentDirectory().createDirectory();
    file.replaceWithText (R"({"api": "http://127.0.0.1:1234/", "site": "not a url"})");
    // The file counts without another reset, and the trailing slash of its address is dropped.
    EXPECT_EQ (serviceAddresses().api, "http://127.0.0.1:1234");
    EXPECT_EQ (serviceAddresses().site, defaultServiceAddresses().site) << "an unusable setting is ignored";

    setServiceAddresses ({ "http://127.0.0.1:9", "http://127.0.0.1:10" });
    EXPECT_EQ (apiUrl ("/v1/jobs").toString (false), "http://127.0.0.1:9/v1/jobs");
    resetServiceAddresses();
}
