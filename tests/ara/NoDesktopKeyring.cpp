/*
 * Registers a NoDesktopKeyring environment during static initialisation; GoogleTest takes
 * ownership of it.
 */
#include "tests/support/NoDesktopKeyring.h"

namespace
{
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment (new qorm::test::NoDesktopKeyring);
} // namespace
