#pragma once

namespace qorm::updates
{
// Registers this process with the outside updater, once per process; later calls do
// nothing. Stand-in until the update client is built: it only records the fact.
void registerUpdateHost();
bool isRegisteredUpdateHost();
} // namespace qorm::updates
