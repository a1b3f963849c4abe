#include "tests/standalone/UserRoad.h"

#include <gtest/gtest.h>

#include <iostream>

namespace qorm
{
namespace
{
TEST (UserRoadStandalone, SignsInThroughTheBrowserAndThePageBecomesReady)
{
    test::UserRoad road;
    ASSERT_TRUE (road.start()) << road.describe();
    ASSERT_TRUE (road.signInThroughBrowser()) << road.describe();
    const auto state = road.page.latestState();
    EXPECT_TRUE ((bool) state["account"]["signedIn"]) << road.page.describeStates (1);
    EXPECT_EQ (state["account"]["username"].toString(), juce::String (road.accounts.account().userName));
    std::cout << "start to page ready: " << road.millisecondsSinceStart() << " ms" << std::endl;
    EXPECT_EQ (road.quit(), 0) << road.describe();
}
} // namespace
} // namespace qorm
